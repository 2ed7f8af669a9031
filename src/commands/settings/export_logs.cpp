#include <fcntl.h>
#include <fmt/format.h>
#include <simdjson.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "commands/detect_obs/detect_obs.h"
#include "commands/settings/export_logs.h"
#include "commands/store/store.h"
#include "lib/commands_table.h"
#include "utils/errors.h"
#include "utils/fs_safety.h"
#include "utils/json_write.h"
#include "utils/storage_flush.h"
#include "utils/time.h"

namespace kestrova::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExported = "Diagnostics were exported successfully.";
constexpr const char* kNoFolder = "Could not resolve a writable export directory on this device.";

std::string text_of(const fs::path& p) { return to_lossy_utf8(p.native()); }

// A file-system error as the export's rejection: what failed, the path it
// concerns and the platform's own text, without the "I/O error: " prefix of
// its display form.
[[noreturn]] void reject_with_fs_error(std::string_view what, std::error_code ec) {
  throw AppError::message(AppError::io(ec, what).inner_text());
}

// The whole file as text, or nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(buffer).str();
  if (!simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
  return text;
}

// Every regular file (a link counts as what it points to) directly inside
// the log folder whose content is UTF-8 text, in listing order.
json::Ordered collect_log_files(const fs::path& logs) {
  json::Ordered files = json::Ordered::array();
  if (logs.empty()) return files;
  std::error_code ec;
  fs::directory_iterator it(logs, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    auto contents = read_text_file(it->path());
    if (!contents) continue;
    json::Ordered file = json::Ordered::object();
    file["contents"] = std::move(*contents);
    file["path"] = text_of(it->path());
    files.push_back(std::move(file));
  }
  return files;
}

// Writes the export beside its final name and renames it into place once
// it is whole on disk: a full disk or any other failure leaves no partial
// export behind (and an earlier export of the same name as it was).
void write_file(const fs::path& path, const std::string& bytes) {
  const std::string failed = fmt::format("The diagnostics export failed: could not write {}", text_of(path));
  fs_safety::ReplacingFile file;
  if (std::error_code ec = file.open(path)) reject_with_fs_error(failed, ec);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      reject_with_fs_error(failed, std::error_code(errno, std::generic_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  if (storage::flush_to_storage(file.fd()) != 0) {
    reject_with_fs_error(failed, std::error_code(errno, std::generic_category()));
  }
  if (std::error_code ec = file.commit()) reject_with_fs_error(failed, ec);
}

}  // namespace

std::optional<fs::path> export_folder(const AppHandle& app) {
  for (const fs::path* folder : {&app.folders.downloads, &app.folders.desktop,
                                 &app.folders.documents, &app.folders.logs, &app.folders.config}) {
    if (!folder->empty()) return *folder;
  }
  return std::nullopt;
}

models::DesktopActionResponse export_logs(const AppHandle& app) {
  auto folder = export_folder(app);
  if (!folder) throw AppError::message(kNoFolder);
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) reject_with_fs_error(fmt::format("Could not create the export folder {}", text_of(*folder)), ec);

  // Loaded under the state lock (the load may migrate or set aside a file),
  // never saved.
  const models::PersistedState state =
      update_state(app, [](models::PersistedState&) { return false; });
  const models::ObsDetectionState detection = detect_obs_installation(app, state.settings);

  const fs::path file =
      *folder / ("kestrova-diagnostics-" + file_stamp_utc(app.clock->now()) + ".json");
  json::Ordered log_files = collect_log_files(app.folders.logs);
  const std::uint64_t count = log_files.size();

  json::Ordered plugins = json::Ordered::array();
  for (const auto& [id, record] : state.installed_plugins)
    plugins.push_back(json::to_value(record));

  json::Ordered report = json::Ordered::object();
  report["exportedAt"] = rfc3339_utc(app.clock->now());
  report["installHistory"] = json::to_value(state.install_history);
  report["installedPlugins"] = std::move(plugins);
  report["logFiles"] = std::move(log_files);
  report["obsDetection"] = json::to_value(detection);
  report["settings"] = json::to_value(state.settings);

  write_file(file, json::dump_sorted(report, 2));

  models::DesktopActionResponse reply;
  reply.message = kExported;
  reply.path = text_of(file);
  reply.count = count;
  return reply;
}

std::vector<CommandSpec> export_logs_commands() {
  return {
      {"export_logs", {}, Placement::Ui,
       [](AppHandle& app, CommandArgs&) { return json::to_compact(export_logs(app)); }},
  };
}

}  // namespace kestrova::commands
