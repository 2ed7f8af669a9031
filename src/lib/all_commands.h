#pragma once

// The core's part of the wiring: the table with every family's handlers and
// the registries the families share. Only the core sees every family, so only
// it can build these; lib/dispatcher.h holds what routes any table.
//
//   static const SharedRegistries registries;
//   AppHandle app(registries.install(), registries.update());
//   Dispatcher dispatcher(app, runtime, build_command_table());

#include <memory>
#include <vector>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"

namespace kestrova {

// The table of the page's 25 commands: the lists the command families
// declare beside their code, joined.
std::vector<CommandSpec> build_command_table();

// The registries the commands share for the whole life of the process, both
// built empty when this is made: the program makes one at start-up, before
// its app handle, and keeps it until it ends; a test makes one of its own.
class SharedRegistries {
 public:
  SharedRegistries();
  ~SharedRegistries();
  SharedRegistries(const SharedRegistries&) = delete;
  SharedRegistries& operator=(const SharedRegistries&) = delete;

  InstallCancellationRegistry& install() const { return *install_; }
  AppUpdateRegistry& update() const { return *update_; }

 private:
  std::unique_ptr<InstallCancellationRegistry> install_;
  std::unique_ptr<AppUpdateRegistry> update_;
};

}  // namespace kestrova
