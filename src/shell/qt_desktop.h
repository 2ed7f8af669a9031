#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "lib/app_handle.h"

namespace kestrova::shell {

class Bridge;

// The core's view of the desktop, served by Qt.
class QtDesktop final : public Desktop {
 public:
  void set_bridge(Bridge* bridge) { bridge_ = bridge; }
  void set_window(QWidget* window) { window_ = window; }
  // Runs as soon as the end of the program is asked for (on the UI thread,
  // before exit() returns when called there), ahead of the end of the loop.
  void set_on_exit_requested(std::function<void()> hook) { on_exit_requested_ = std::move(hook); }

  void emit_event(std::string_view event, std::string payload_json) override;
  std::optional<std::filesystem::path> choose_folder() override;
  void open_with_system(const std::string& target) override;
  void exit(int code) override;

 private:
  Bridge* bridge_ = nullptr;
  QPointer<QWidget> window_;
  std::function<void()> on_exit_requested_;
};

}  // namespace kestrova::shell
