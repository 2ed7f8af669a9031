#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace kestrova::shell {

namespace {

namespace fs = std::filesystem;

constexpr char kShowRequest[] = "show\n";
constexpr char kShownReply[] = "shown\n";
// A request or a reply is one short line; anything longer is not ours.
constexpr qint64 kLineLimit = 64;
// How long the running copy gives a caller to say what it wants.
constexpr int kPeerTimeoutMs = 2000;
// A local socket's path must fit the system's address (104 bytes on macOS,
// less its terminating zero).
constexpr qsizetype kSocketPathLimit = 100;

// The socket lives beside the lock in the data folder; where that path is
// too long for a socket, in the user's temporary folder (private to the user
// on macOS) under a name made from the data folder's path.
QString socket_name_for(const QString& data_folder) {
  const QString beside = data_folder + QStringLiteral("/kestrova.instance.socket");
  if (beside.toLocal8Bit().size() <= kSocketPathLimit) return beside;
  const QByteArray digest =
      QCryptographicHash::hash(data_folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
  return QDir::tempPath() + QStringLiteral("/kestrova-") + QString::fromLatin1(digest) +
         QStringLiteral(".socket");
}

// Reads one line of at most kLineLimit bytes before `deadline`; empty when
// none came (the peer went away, said too much or kept silent).
QByteArray read_line(QLocalSocket& socket, QDeadlineTimer deadline) {
  QByteArray line;
  while (!line.endsWith('\n')) {
    if (line.size() > kLineLimit) return {};
    if (socket.bytesAvailable() == 0) {
      const int left = static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
      if (left == 0 || !socket.waitForReadyRead(left)) return {};
    }
    line += socket.read(kLineLimit + 1 - line.size());
  }
  return line;
}

}  // namespace

SingleInstance::SingleInstance(const fs::path& data_folder, std::chrono::milliseconds wait) : wait_(wait) {
  const QString folder = QString::fromStdString(data_folder.string());
  lock_path_ = folder + QStringLiteral("/kestrova.instance.lock");
  server_name_ = socket_name_for(folder);
  QDir().mkpath(folder);
  lock_ = std::make_unique<QLockFile>(lock_path_);
  // Held for as long as the program runs: never stale by age, only when its
  // process has ended (QLockFile checks the process id and name it wrote).
  lock_->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() { release(); }

SingleInstance::Outcome SingleInstance::claim() {
  const QDeadlineTimer deadline(wait_);
  for (;;) {
    if (lock_->tryLock(0)) {
      if (!listen())
        std::fprintf(stderr, "Could not listen for later starts at %s: %s\n", server_name_.toLocal8Bit().constData(),
                     server_ ? server_->errorString().toLocal8Bit().constData() : "no server");
      return Outcome::Running;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
      // The lock cannot be made at all (a folder that may not be written):
      // run, as the program did before it had the lock.
      std::fprintf(stderr, "Could not take the single-instance lock %s; running without it\n",
                   lock_path_.toLocal8Bit().constData());
      return Outcome::Running;
    }
    const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
    if (left.count() == 0) return Outcome::NoAnswer;
    if (ask_running_copy(left) == Outcome::HandedOver) return Outcome::HandedOver;
    // Not answering yet (it is starting) or any more (it is on its way out):
    // look again shortly.
    QThread::msleep(static_cast<unsigned long>(std::min<qint64>(100, std::max<qint64>(deadline.remainingTime(), 0))));
  }
}

SingleInstance::Outcome SingleInstance::ask_running_copy(std::chrono::milliseconds budget) {
  const QDeadlineTimer deadline(budget);
  QLocalSocket socket;
  socket.connectToServer(server_name_);
  const int connect_ms = static_cast<int>(std::min<qint64>(500, std::max<qint64>(deadline.remainingTime(), 0)));
  if (!socket.waitForConnected(connect_ms)) return Outcome::NoAnswer;
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
    return Outcome::NoAnswer;
  // A copy that stops listening drops the connection unanswered.
  return read_line(socket, deadline) == kShownReply ? Outcome::HandedOver : Outcome::NoAnswer;
}

bool SingleInstance::listen() {
  // The lock is ours, so a socket left at the name is a crashed copy's.
  QLocalServer::removeServer(server_name_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(server_name_)) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_ ? server_->nextPendingConnection() : nullptr) serve(peer);
  });
  return true;
}

void SingleInstance::serve(QLocalSocket* peer) {
  // Answered from the event loop: a caller that says nothing, or too much,
  // is dropped after a short while.
  auto* timer = new QTimer(peer);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, peer, &QLocalSocket::abort);
  connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
  connect(peer, &QLocalSocket::errorOccurred, peer, [peer] { peer->deleteLater(); });
  auto buffer = std::make_shared<QByteArray>();
  connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer] {
    *buffer += peer->read(kLineLimit + 1 - buffer->size());
    if (buffer->size() > kLineLimit || (buffer->contains('\n') && *buffer != kShowRequest)) {
      peer->abort();
      return;
    }
    if (*buffer != kShowRequest) return;
    if (show_) show_();
    peer->write(kShownReply);
    peer->disconnectFromServer();
  });
  timer->start(kPeerTimeoutMs);
}

void SingleInstance::stop_listening() {
  if (!server_) return;
  server_->close();  // drops the callers that are still waiting, unanswered
  delete server_;
  server_ = nullptr;
}

void SingleInstance::release() {
  stop_listening();
  if (lock_) lock_->unlock();
}

}  // namespace kestrova::shell
