#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace kestrova::shell {

// One running copy of the program per user (per application data folder).
//
// The running copy holds a lock file in the data folder and listens on a
// local socket beside it. A later start (the login item and a click in the
// Finder, say) finds the lock held, asks the running copy over the socket
// to show its window and ends; it never opens the state, the page or the
// web storage. A copy that is on its way out (it quit, or it is relaunching
// itself after an update) stops listening first and lets go of the lock as
// its very last step, so a start in the meantime waits for it and then
// runs as the new copy.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    Running,     // this process is the running copy now
    HandedOver,  // the running copy was asked to show its window and did
    NoAnswer,    // another copy holds the lock but neither answered nor went away in time
  };

  // `wait` bounds how long a start waits for a copy that holds the lock to
  // answer or to go away.
  SingleInstance(const std::filesystem::path& data_folder, std::chrono::milliseconds wait);
  ~SingleInstance() override;

  Outcome claim();

  // Called on the UI thread when a later start asks for the window.
  void on_show_request(std::function<void()> show) { show_ = std::move(show); }

  // No more hand-overs: later starts wait for the lock instead.
  void stop_listening();
  // Lets go of the lock (after stop_listening); the next start runs.
  void release();

  const QString& lock_path() const { return lock_path_; }
  const QString& server_name() const { return server_name_; }

 private:
  bool listen();
  void serve(class QLocalSocket* peer);
  Outcome ask_running_copy(std::chrono::milliseconds budget);

  QString lock_path_;
  QString server_name_;
  std::chrono::milliseconds wait_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  std::function<void()> show_;
};

}  // namespace kestrova::shell
