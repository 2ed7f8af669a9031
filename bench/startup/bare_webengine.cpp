// Reference for the start-up benchmark: the least a Qt WebEngine program
// does to show a page. Prints the time from main() to the page's first
// script run and to its first painted frame, then exits. The page marks its
// painted frame as the program's own page does (bench/startup/startup.mjs):
// a task queued from the first animation frame's callback, which runs once
// that frame has been painted.
#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>

class TimedPage : public QWebEnginePage {
 public:
  TimedPage(std::chrono::steady_clock::time_point start, QObject* parent)
      : QWebEnginePage(parent), start_(start) {}

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                const QString&) override {
    const bool painted = message == QLatin1String("painted");
    if (!painted && message != QLatin1String("ready")) return;
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    std::printf("startup-trace: %s after %.1f ms\n", painted ? "first painted frame" : "first script", ms);
    std::fflush(stdout);
    if (painted) QApplication::exit(0);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  QApplication app(argc, argv);
  QWebEngineView view;
  auto* page = new TimedPage(start, &view);
  view.setPage(page);
  view.resize(1440, 960);
  view.show();
  page->setHtml(QStringLiteral(
      "<!doctype html><html><body><p>Ready</p><script>console.log('ready');"
      "requestAnimationFrame(function () { setTimeout(function () { console.log('painted'); }, 0); });"
      "</script></body></html>"));
  return app.exec();
}
