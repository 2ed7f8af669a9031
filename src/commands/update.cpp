/*
 * Holds what the update commands share: the build's selection and channel, the public key with its
 * override, access to the registry, version comparison and the handlers bound to the command
 * table. A check leaves its snapshot in the registry and drops an earlier download; the cached
 * snapshot can then be read back without a network request. Snapshot, pending update and
 * downloaded bytes each have their own mutex, and where two are held together the pending one is
 * taken first. Version texts are parsed into SemanticVersion before they are compared.
 */
#include "commands/update.h"

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <charconv>
#include <mutex>
#include <utility>

#include "commands/store.h"
#include "commands/update_config.h"
#include "lib/build_config.h"
#include "lib/commands_table.h"
#include "utils/errors.h"
#include "utils/json_write.h"

namespace kestrova::commands {

namespace {

// The registry is reached through a pointer that may be null; the functions here go through this
// check, so a missing registry ends in an AppError and not in a null dereference.
AppUpdateRegistry& registry(const AppHandle& app) {
  if (app.update_registry == nullptr)
    throw AppError::message("The app update registry is not available.");
  return *app.update_registry;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty part;
// the callers' identifier checks then reject them. The parts are views into `s` and last only as
// long as its text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::optional<std::uint64_t> numeric_identifier(std::string_view s) {
  // "0" passes but "01" does not.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A number above the 64-bit range makes from_chars report an error, so it is refused and not
  // wrapped around.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // With no leading zeros, which parse_semantic_version has refused, the longer number is the
    // larger: "9" comes before "10" by length alone. Comparing texts also keeps very long
    // pre-release numbers from overflowing.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // A numeric identifier ranks below one with letters, so "1" comes before "alpha".
  if (a_num != b_num) return a_num ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

// --- configuration ---------------------------------------------------------------------------

UpdateSelection current_selection(const AppHandle& app) {
  return UpdateSelection{app.version, "macos", "aarch64", update_bundle_type()};
}

std::string resolve_channel(const AppHandle& app) {
  // The update check must work even when the state cannot be loaded, so every failure falls back
  // to "stable"; "beta" needs a setting that was really read as true.
  try {
    return load_state(app).settings.beta_updates ? "beta" : "stable";
  } catch (...) {
    return "stable";
  }
}

namespace {
// Guards g_key_override, which may be set on one thread while another reads the key.
std::mutex g_key_mu;
std::optional<std::string> g_key_override;
}  // namespace

void override_updater_public_key(std::optional<std::string> key_text) {
  std::lock_guard lock(g_key_mu);
  // An empty optional brings back the built-in key. A blank text is different: it stays in force
  // as an override and makes updater_public_key return none.
  g_key_override = std::move(key_text);
}

std::optional<std::string> updater_public_key() {
  std::string key;
  {
    // The view may point into the override's text, so trimming and copying into `key` must finish
    // before the lock is released.
    std::lock_guard lock(g_key_mu);
    key = trim_white_space(g_key_override ? std::string_view(*g_key_override)
                                          : build::kUpdaterPublicKey);
  }
  if (key.empty()) return std::nullopt;
  return key;
}

url::Url manifest_endpoint(std::string_view base_url, std::string_view channel) {
  // Each run of four braces comes out of fmt as two, so the URL still holds placeholders such as
  // {{target}}; the Updater fills them in later. Only the base and the channel are inserted here.
  const std::string text = fmt::format(
      "{}/api/update/{{{{target}}}}/{{{{arch}}}}/{{{{bundle_type}}}}/{{{{current_version}}}}?channel={}",
      base_url, channel);
  auto parsed = url::parse(text);
  if (!parsed) {
    // The second parse, against a dummy base, only chooses the wording: text that parses with a
    // base but not alone is a relative URL.
    const bool relative = url::parse(text, "http://relative.invalid/").has_value();
    throw AppError::message(fmt::format("Could not parse updater endpoint: {}",
                                        relative ? "relative URL without a base" : "invalid URL"));
  }
  return std::move(*parsed);
}

// --- registry --------------------------------------------------------------------------------

void store_snapshot(const AppHandle& app, const models::AppUpdateSnapshot& snapshot) {
  auto& reg = registry(app);
  // Copied before the lock is taken, so that the lock covers no more than a swap.
  std::optional<models::AppUpdateSnapshot> copy(snapshot);
  {
    std::lock_guard lock(reg.snapshot_mu);
    std::swap(reg.snapshot, copy);
  }
  // The replaced snapshot is freed here, outside the lock.
}

void clear_pending_download(const AppHandle& app) {
  auto& reg = registry(app);
  // Declared outside the block so that what may be the last reference to a large download is
  // released after both locks. Someone else holding a shared_ptr keeps the data alive.
  std::shared_ptr<const PendingAppUpdate> old_update;
  std::shared_ptr<const std::vector<std::uint8_t>> old_bytes;
  {
    // Both locks are held until update and bytes are gone, so a reader that takes both cannot find
    // one without the other. Other code that needs both must lock in this order too, or two
    // threads can deadlock.
    std::lock_guard pending_lock(reg.pending_mu);
    old_update = std::move(reg.pending);
    reg.pending.reset();
    std::lock_guard bytes_lock(reg.bytes_mu);
    old_bytes = std::move(reg.downloaded);
    reg.downloaded.reset();
  }
}

std::optional<models::AppUpdateSnapshot> cached_snapshot(const AppHandle& app) {
  auto& reg = registry(app);
  std::lock_guard lock(reg.snapshot_mu);
  // The copy is made before the lock is released, so the caller's snapshot is unaffected by later
  // checks.
  return reg.snapshot;
}

void clear_cached_app_update(const AppHandle& app) {
  clear_pending_download(app);
  auto& reg = registry(app);
  std::optional<models::AppUpdateSnapshot> old;
  {
    std::lock_guard lock(reg.snapshot_mu);
    std::swap(reg.snapshot, old);
  }
}

// --- version texts ---------------------------------------------------------------------------

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view rest = text;
  // Build metadata is cut off first because it may contain a dash: in "1.0.0+a-b" the dash would
  // otherwise start a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(plus + 1))) {
      if (!identifier_chars(id)) return std::nullopt;
      v.build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates: "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(dash + 1))) {
      if (!identifier_chars(id)) return std::nullopt;
      // Leading zeros are refused for numeric pre-release identifiers, which compare_identifiers
      // relies on; build identifiers such as "001" are allowed.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return std::nullopt;
  const auto major = numeric_identifier(core[0]);
  const auto minor = numeric_identifier(core[1]);
  const auto patch = numeric_identifier(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A release ranks above its own pre-releases: 2.0.0 is newer than 2.0.0-beta.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_identifiers(a.pre_release[i], b.pre_release[i])) return c;
  }
  // When all shared identifiers are equal the longer list ranks higher, so beta comes before
  // beta.1. Build metadata takes no part in the order.
  if (a.pre_release.size() != b.pre_release.size())
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  return 0;
}

std::optional<SemanticVersion> normalized_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return parse_semantic_version(trim_white_space(text));
}

bool versions_match(std::string_view a, std::string_view b) {
  const auto va = normalized_version(a);
  const auto vb = normalized_version(b);
  if (va.has_value() != vb.has_value()) return false;
  return !va || *va == *vb;
}

std::string debug_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\")";
  return out;
}

// --- commands --------------------------------------------------------------------------------

void bind_update_commands(std::vector<CommandSpec>& table) {
  // Handlers are attached to table entries by command name and answer with JSON text; those
  // without a result answer "null".
  set_handler(table, "check_app_update", [](AppHandle& app, std::vector<std::any>&) {
    return json::to_compact(metadata_snapshot(app));
  });
  set_handler(table, "download_app_update", [](AppHandle& app, std::vector<std::any>&) {
    return json::to_compact(download_app_update(app));
  });
  set_handler(table, "install_app_update", [](AppHandle& app, std::vector<std::any>&) {
    // On success the process is on its way out; the page never sees a reply
    // from a running install unless the desktop declined to exit.
    install_app_update(app);
    return std::string("null");
  });
  set_handler(table, "get_cached_app_update_snapshot", [](AppHandle& app, std::vector<std::any>&) {
    auto snapshot = cached_snapshot(app);
    // "null" tells the page that no snapshot is stored, either before the first check or after a
    // clear.
    return snapshot ? json::to_compact(*snapshot) : std::string("null");
  });
  set_handler(table, "clear_cached_app_update", [](AppHandle& app, std::vector<std::any>&) {
    clear_cached_app_update(app);
    return std::string("null");
  });
}

}  // namespace kestrova::commands
