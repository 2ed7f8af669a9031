/*
 * Turns launch at login on and off by writing or deleting one property list file. That file's
 * presence is the whole state: enabling replaces it, disabling deletes it, and the query looks for
 * it without reading its contents. The launch service itself is not contacted here.
 */
#include "lib/launch_agent.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "utils/errors.h"

namespace kestrova {

namespace fs = std::filesystem;

LaunchAgentService::LaunchAgentService(fs::path launch_agents_dir, std::string name,
                                       fs::path executable)
    : dir_(std::move(launch_agents_dir)),
      name_(std::move(name)),
      executable_(std::move(executable)),
      plist_(dir_ / (name_ + ".plist")) {}

void LaunchAgentService::enable() {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "Label", plist_new_string(name_.c_str()));
  plist_t args = plist_new_array();
  plist_array_append_item(args, plist_new_string(executable_.c_str()));
  plist_dict_set_item(root, "ProgramArguments", args);
  plist_dict_set_item(root, "RunAtLoad", plist_new_bool(1));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  // Containers in libplist own their items, so this frees the nested array and strings too; the
  // XML is a separate buffer with its own release call.
  plist_free(root);
  if (!xml) throw AppError::message("Could not encode the launch agent.");
  std::string text(xml, length);
  plist_to_xml_free(xml);

  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) throw AppError::io(ec, dir_.string());
  // Write beside the agent and rename over it, so a half-written agent never exists.
  fs::path tmp = plist_;
  // Appends to the file name instead of adding a path component: x.plist becomes x.plist.tmp.
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      throw AppError::io(std::make_error_code(std::errc::io_error), tmp.string());
    }
  }
  fs::rename(tmp, plist_, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    throw AppError::io(ec, plist_.string());
  }
}

void LaunchAgentService::disable() {
  std::error_code ec;
  fs::remove(plist_, ec);
  // Disabling twice succeeds, because a missing file is no error.
  if (ec && ec != std::errc::no_such_file_or_directory) throw AppError::io(ec, plist_.string());
}

bool LaunchAgentService::is_enabled() const {
  std::error_code ec;
  return fs::exists(plist_, ec);
}

}  // namespace kestrova
