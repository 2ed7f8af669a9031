// Reference for the start-up benchmark: the least a Qt WebEngine program
// does to show a page. Prints the time from main() to the page's first
// script run, then exits.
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
    if (message != QLatin1String("ready")) return;
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    std::printf("startup-trace: first script after %.1f ms\n", ms);
    std::fflush(stdout);
    QApplication::exit(0);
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
  page->setHtml(QStringLiteral("<!doctype html><html><body><script>console.log('ready')</script></body></html>"));
  return app.exec();
}
