#pragma once

// Keys and signatures made with the real `minisign` program and wrapped with `base64 -w0`, and
// a runner for child processes with captured output. Shared by the reader's tests and by the
// process tests of quellan.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kestrova::testing::signing {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `argv` (looked up on PATH) with standard input from /dev/null; standard output and error
// go through files in `scratch`. Throws when the program cannot be started or does not exit.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch);
  const auto out_path = scratch / "stdout.txt";
  const auto err_path = scratch / "stderr.txt";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(rc) +
                             " (is it installed? scripts/install-deps.sh installs it)");
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed for " + argv[0]);
  }
  ProcessResult result;
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  if (!WIFEXITED(status)) throw std::runtime_error(argv[0] + " did not exit normally");
  result.exit_code = WEXITSTATUS(status);
  // A program that cannot be executed at all exits with 127 from the spawned child.
  if (result.exit_code == 127 && result.out.empty() && result.err.empty()) {
    throw std::runtime_error("could not run " + argv[0]);
  }
  return result;
}

// Runs a helper program and insists that it succeeds.
inline ProcessResult run_tool(const std::vector<std::string>& argv,
                              const std::filesystem::path& scratch) {
  auto result = run_process(argv, scratch);
  if (result.exit_code != 0) {
    throw std::runtime_error(argv[0] + " failed with exit code " +
                             std::to_string(result.exit_code) + ": " + result.err);
  }
  return result;
}

struct KeyPair {
  std::filesystem::path public_file;  // minisign's own public key file
  std::filesystem::path secret_file;  // without a password
  std::string id_text;                // the key id as 16 hexadecimal digits
  std::string comment_id_text;        // as it stands in the public key's comment
};

// A fresh key pair in `dir`, made by `minisign -G -W`.
inline KeyPair make_key_pair(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  KeyPair pair{dir / (name + ".pub"), dir / (name + ".key"), {}, {}};
  run_tool({"minisign", "-G", "-W", "-p", pair.public_file.string(), "-s", pair.secret_file.string()},
           dir / (name + ".run"));
  const std::string text = slurp(pair.public_file);
  const std::string marker = "minisign public key ";
  const auto at = text.find(marker);
  if (at == std::string::npos) throw std::runtime_error("unexpected public key file: " + text);
  const auto end = text.find('\n', at);
  pair.comment_id_text = text.substr(at + marker.size(), end - at - marker.size());
  pair.id_text = pair.comment_id_text;
  // minisign's comment drops leading zero digits; the key id text always has all 16.
  if (pair.id_text.size() < 16) pair.id_text.insert(0, 16 - pair.id_text.size(), '0');
  return pair;
}

// The minisign text of a signature of `file`: prehashed by default, legacy with `legacy`.
inline std::string sign(const KeyPair& key, const std::filesystem::path& file, bool legacy = false) {
  const auto sig_file = std::filesystem::path(file.string() + ".minisig-out");
  std::vector<std::string> argv = {"minisign", "-S"};
  if (legacy) argv.push_back("-l");
  argv.insert(argv.end(), {"-s", key.secret_file.string(), "-x", sig_file.string(), "-m",
                           file.string()});
  run_tool(argv, file.parent_path() / ".sign-run");
  std::string text = slurp(sig_file);
  std::filesystem::remove(sig_file);
  std::filesystem::remove_all(file.parent_path() / ".sign-run");
  return text;
}

// The wrapped form of a file's content: one line of Base64 made by `base64 -w0`.
inline std::string wrap_file(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  auto result = run_tool({"base64", "-w0", file.string()}, scratch);
  std::filesystem::remove_all(scratch);
  return result.out;
}

}  // namespace kestrova::testing::signing
