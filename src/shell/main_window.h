#pragma once

#include <QWebEnginePage>
#include <QWidget>

#include <functional>

class QWebEngineView;
class QWebEngineProfile;

namespace kestrova::shell {

// Keeps the view inside the application's own pages: navigation elsewhere
// and new windows are refused.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;

  // Called with the text of every console message of the page (start-up tracing).
  void set_console_observer(std::function<void(const QString&)> observer) {
    console_observer_ = std::move(observer);
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override;

 private:
  std::function<void(const QString&)> console_observer_;
};

// The window "main": the web view showing the page.
class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow(QWebEngineProfile* profile, std::function<bool()> close_hides, QWidget* parent = nullptr);
  AppPage* page() const { return page_; }
  void load_app();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWebEngineView* view_;
  AppPage* page_;
  std::function<bool()> close_hides_;
};

// Shows, unminimizes and focuses the window, each step whatever the others did.
void show_main_window(QWidget* window);

}  // namespace kestrova::shell
