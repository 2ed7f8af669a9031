/*
 * Builds the main window around a web view that stays on the application's own scheme and host.
 * AppPage filters navigation, new windows and console output, while MainWindow filters zoom input
 * and decides whether closing hides the window. Construction does not load anything: load_app()
 * does that, which gives the caller time to attach the web channel and observers to page() first.
 */
#include "shell/main_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>

#include <cstdio>

#include "lib/build_config.h"
#include "shell/scheme_handler.h"

namespace kestrova::shell {

// The navigation type and the frame are ignored, so links, redirects and subframes all meet the
// same test. Only scheme and host count; the path is left to the scheme handler.
bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

namespace {
// Stands in for a window the page asked for: it loads nothing and goes away
// on its own. (Answering "no window" outright leaves the page waiting.)
class RefusedWindowPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl&, NavigationType, bool) override { return false; }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};
}  // namespace

QWebEnginePage* AppPage::createWindow(WebWindowType) {
  auto* refused = new RefusedWindowPage(profile(), this);
  // The page is also a child of this one. If this page is destroyed within the two seconds, the
  // child goes with it and the timer, bound to the child, does not fire.
  QTimer::singleShot(2000, refused, &QObject::deleteLater);
  return refused;
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
  // The observer gets messages of every level, whereas stderr gets errors only.
  if (console_observer_) console_observer_(message);
  if (level == ErrorMessageLevel) {
    std::fprintf(stderr, "[page] %s (%s:%d)\n", message.toUtf8().constData(),
                 source.toUtf8().constData(), line);
  }
}

MainWindow::MainWindow(QWebEngineProfile* profile, std::function<bool()> close_hides, QWidget* parent)
    : QWidget(parent), close_hides_(std::move(close_hides)) {
  const auto& def = build::kMainWindow;
  setObjectName(QString::fromUtf8(def.label.data(), def.label.size()));
  setWindowTitle(QString::fromUtf8(def.title.data(), def.title.size()));
  resize(def.width, def.height);
  setMinimumSize(def.min_width, def.min_height);

  view_ = new QWebEngineView(this);
  // The view owns the page, so deleting the window deletes both. That has to happen before the
  // profile is deleted, which is the order run() keeps.
  page_ = new AppPage(profile, view_);
  view_->setPage(page_);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  // The page's copy buttons write through the asynchronous clipboard API, which
  // this engine refuses unless the page may access the clipboard. Reading it
  // (paste from script) stays off.
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  // Zoom keys are off: swallow the zoom shortcuts and control-wheel zooming.
  view_->installEventFilter(this);
  if (view_->focusProxy()) view_->focusProxy()->installEventFilter(this);
  // Input reaches the view's focus proxy rather than the view itself, and the engine may create or
  // replace that widget during a load. The filter is therefore installed again after each load;
  // installing it twice on one widget does not make it run twice.
  connect(view_, &QWebEngineView::loadFinished, this, [this](bool) {
    if (view_->focusProxy()) view_->focusProxy()->installEventFilter(this);
  });
}

void MainWindow::load_app() {
  view_->setUrl(QUrl(QStringLiteral("%1://%2/index.html").arg(kAppScheme, kAppHost)));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Qt offers a key as ShortcutOverride before it sends the KeyPress, so both are stopped. Control
  // with 0 ends here, while Control with C passes through to the page.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & Qt::ControlModifier) {
      switch (key->key()) {
        // Plus and Equal are both listed because many keyboards have them on one key, and zooming
        // in may arrive as either.
        case Qt::Key_Plus:
        case Qt::Key_Equal:
        case Qt::Key_Minus:
        case Qt::Key_0:
          return true;
        default:
          break;
      }
    }
  } else if (event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (wheel->modifiers() & Qt::ControlModifier) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The callback is asked at every close, so its answer can change while the program runs. Hiding
  // keeps the page loaded; with no callback set, the window closes.
  if (close_hides_ && close_hides_()) {
    event->ignore();
    hide();
    return;
  }
  event->accept();
}

void show_main_window(QWidget* window) {
  if (!window) return;
  window->show();
  // Clears just the minimized bit, so a window that was maximized before it was minimized comes
  // back maximized. Activation comes last because a hidden window cannot take the focus.
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->raise();
  window->activateWindow();
}

}  // namespace kestrova::shell
