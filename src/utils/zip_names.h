#pragma once

// What the ZIP reader cannot tell: whether a stored entry name holds a NUL
// byte. The reader hands names over as C strings, so a name such as
// "ok.ini\0/../../x" would arrive cut to "ok.ini"; the name's stored length
// is compared here, in the central directory and in each local header.

namespace kestrova::archive_paths {

// True when a name of the ZIP archive open on `fd` (its central-directory
// name, its local-header name, or an Info-ZIP Unicode Path name of either)
// holds a NUL byte. Reads with pread, so the file offset is left alone.
// Structures that cannot be found or read give false: the ZIP reader
// reports those itself.
bool zip_names_hold_nul(int fd);

}  // namespace kestrova::archive_paths
