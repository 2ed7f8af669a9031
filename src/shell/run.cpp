#include "shell/run.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "lib/all_commands.h"
#include "lib/dispatcher.h"
#include "lib/launch_agent.h"
#include "lib/log_facility.h"
#include "lib/setup.h"
#include "lib/task_runtime.h"
#include "shell/app_config.h"
#include "shell/bridge.h"
#include "shell/main_window.h"
#include "shell/qt_desktop.h"
#include "shell/scheme_handler.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "utils/errors.h"

namespace kestrova::shell {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// How long a start waits for a running copy to answer, or to finish going
// away (the relaunch after an update starts the new build while the old one
// still writes out its web storage).
// KESTROVA_INSTANCE_WAIT_MS sets it for tests (whole milliseconds, at most
// ten minutes).
constexpr std::chrono::milliseconds kInstanceWait{15'000};

std::chrono::milliseconds instance_wait() {
  const char* text = std::getenv("KESTROVA_INSTANCE_WAIT_MS");
  if (!text || !*text) return kInstanceWait;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  if (*end != '\0' || ms <= 0 || ms > 600'000) return kInstanceWait;
  return std::chrono::milliseconds(ms);
}

// "15 seconds", "1 second", "1500 ms"
std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 != 0) return std::to_string(wait.count()) + " ms";
  const auto seconds = wait.count() / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  std::optional<AppConfiguration> config;
  std::string error;
};

void* assemble_on_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->config = assemble_configuration();
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// The configuration is assembled on a thread with a large stack while the
// UI thread waits.
AppConfiguration assemble_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, assemble_on_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.config) {
    fatal("error while running kestrova application: the generated application context failed during creation: " +
          job.error);
  }
  return std::move(*job.config);
}

int g_term_pipe[2] = {-1, -1};

void on_termination_signal(int) {
  char byte = 1;
  [[maybe_unused]] auto n = ::write(g_term_pipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop like "Quit" does, so the page's
// storage is written out instead of lost.
void install_termination_handler(QObject* parent) {
  if (::pipe(g_term_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_term_pipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    char byte;
    [[maybe_unused]] auto n = ::read(g_term_pipe[0], &byte, 1);
    QCoreApplication::exit(0);
  });
  struct sigaction sa {};
  sa.sa_handler = on_termination_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

void run(int argc, char** argv) {
  const auto process_start = std::chrono::steady_clock::now();
  const bool trace_startup = std::getenv("KESTROVA_STARTUP_TRACE") != nullptr;
  // The page's files are decoded while the rest of the program starts.
  decode_page_assets_ahead();

  // Shared objects, created empty and alive until the process ends.
  static const SharedRegistries registries;

  AppHandle app(registries.install(), registries.update());
  app.identifier = std::string(build::kIdentifier);
  app.product_name = std::string(build::kProductName);
  app.version = std::string(build::kVersion);
  // Taken before QApplication, which removes the options it understands.
  app.arguments.assign(argv, argv + argc);
  try {
    app.folders = UserFolders::from_environment(app.identifier);
  } catch (const AppError& e) {
    fatal(std::string("error while running kestrova application: ") + e.display());
  }

  AppConfiguration config = assemble_on_big_stack();

  register_app_scheme();
  QApplication::setApplicationName(config.product_name);
  QApplication::setOrganizationDomain(QStringLiteral("kestrova.com"));
  QApplication::setApplicationVersion(config.version);
  auto owned_app = std::make_unique<QApplication>(argc, argv);
  QApplication& qapp = *owned_app;
  app.executable = QApplication::applicationFilePath().toStdString();

  // One running copy per user: a later start (the login item and a click in
  // the Finder, say) brings the running copy's window to the front and ends
  // before it touches the state or the web storage.
  const std::chrono::milliseconds wait = instance_wait();
  auto* instance = new SingleInstance(app.folders.data, wait);
  switch (instance->claim()) {
    case SingleInstance::Outcome::Running:
      break;
    case SingleInstance::Outcome::HandedOver:
      std::fprintf(stderr, "Kestrova is already running; its window was brought to the front.\n");
      std::fflush(stderr);
      std::_Exit(0);
    case SingleInstance::Outcome::NoAnswer:
      std::fprintf(stderr, "Kestrova is already running but did not answer within %s.\n",
                   wait_text(wait).c_str());
      std::fflush(stderr);
      std::_Exit(1);
  }

  // Launch at login: a per-user agent starting this executable, no arguments.
  static LaunchAgentService launch_agent(app.folders.launch_agents, app.product_name, app.executable);
  app.launch_at_login = &launch_agent;

  static QtDesktop desktop;
  app.desktop = &desktop;
  // Once the end is asked for ("Quit", an update's relaunch), later starts
  // wait for this copy to go instead of being answered by it.
  desktop.set_on_exit_requested([instance] { instance->stop_listening(); });

  static TaskRuntime runtime;
  static Dispatcher dispatcher(app, runtime, build_command_table());

  // A profile that stores to disk, so the page's local storage survives a restart.
  auto* profile = new QWebEngineProfile(QStringLiteral("kestrova"), &qapp);
  const QString web_root = QString::fromStdString((app.folders.data / "WebView").string());
  profile->setPersistentStoragePath(web_root + QStringLiteral("/storage"));
  profile->setCachePath(web_root + QStringLiteral("/cache"));
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  auto* scheme_handler = new AssetSchemeHandler(profile);
  profile->installUrlSchemeHandler(kAppScheme, scheme_handler);

  QWebEngineScript script;
  script.setName(QStringLiteral("kestrova-bridge"));
  script.setSourceCode(bridge_bootstrap_script(trace_startup));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  profile->scripts()->insert(script);

  QIcon window_icon;
  if (!config.default_window_icon.isNull())
    window_icon = QIcon(QPixmap::fromImage(config.default_window_icon));
  if (!window_icon.isNull()) QApplication::setWindowIcon(window_icon);

  auto* window = new MainWindow(profile, [&app] { return close_hides_window(app); });
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  desktop.set_window(window);

  auto* bridge = new Bridge(dispatcher, window);
  desktop.set_bridge(bridge);
  scheme_handler->set_document_observer([bridge = QPointer<Bridge>(bridge)] {
    if (bridge) bridge->document_requested();
  });
  auto* channel = new QWebChannel(window);
  channel->registerObject(QStringLiteral("kestrovaBridge"), bridge);
  window->page()->setWebChannel(channel);

  auto since_start = [process_start] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - process_start).count();
  };
  if (trace_startup) {
    std::fprintf(stderr, "startup-trace: window built after %.1f ms\n", since_start());
    QObject::connect(window->page(), &QWebEnginePage::loadStarted, [since_start] {
      std::fprintf(stderr, "startup-trace: page load started after %.1f ms\n", since_start());
    });
    QObject::connect(window->page(), &QWebEnginePage::loadFinished, [since_start](bool) {
      std::fprintf(stderr, "startup-trace: page loaded after %.1f ms\n", since_start());
    });
    auto reported = std::make_shared<bool>(false);
    bridge->set_observer([since_start, reported](const QString& command) {
      if (*reported || command != QLatin1String("bootstrap")) return;
      *reported = true;
      std::fprintf(stderr, "startup-trace: first bootstrap call after %.1f ms\n", since_start());
      std::fflush(stderr);
    });
    window->page()->set_console_observer([since_start](const QString& message) {
      if (!message.startsWith(QLatin1String("startup-trace: "))) return;
      std::fprintf(stderr, "%s after %.1f ms\n", message.toUtf8().constData(), since_start());
      std::fflush(stderr);
    });
  }

  TrayHandlers tray_handlers{[window] { show_main_window(window); }, [] { desktop.exit(0); }};
  instance->on_show_request([window] { show_main_window(window); });

  // Before the page can ask for the state: runs that an earlier process left
  // in the middle are finished or rolled back.
  std::vector<std::string> recovered = recover_unfinished_runs(app);

  // The window starts loading the page right away; the set-up step runs as
  // soon as the event loop is up.
  window->load_app();
  window->show();
  QTimer::singleShot(0, &qapp, [&, since_start] {
    if (trace_startup) std::fprintf(stderr, "startup-trace: set-up step started after %.1f ms\n", since_start());

    try {
      logging::install(app.folders.logs, app.product_name);
    } catch (const AppError& e) {
      fatal("Failed to setup app: " + e.display());
    }
    for (const std::string& line : recovered) logging::info("app_lib::setup", line);
    sync_launch_at_login_on_start(app);
    // Off the UI thread: removing an unpacked tree that a killed install
    // left behind may take a while.
    runtime.spawn_blocking([leftovers_of = app] { remove_leftovers_of_earlier_runs(leftovers_of); },
                           [](bool) {});
    QSystemTrayIcon* tray = build_tray_icon(window_icon, tray_handlers, &qapp);
    if (!tray) fatal("Failed to setup app: the status-bar icon could not be built");
    if (trace_startup) std::fprintf(stderr, "startup-trace: set-up step done after %.1f ms\n", since_start());
  });

  install_termination_handler(&qapp);
  const int code = QApplication::exec();
  instance->stop_listening();

  // Orderly end: the page and its profile go first so web storage reaches
  // the disk; running installs or downloads are not waited for.
  delete window;
  delete profile;
  owned_app.reset();  // shuts the web engine down, which writes out its storage
  logging::shutdown();
  // Last of all: a start that waited for this copy to go runs now.
  instance->release();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace kestrova::shell
