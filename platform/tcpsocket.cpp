/*
 * Serves one status client over TCP. A QTcpServer listens, and each incoming connection is held in
 * pending_ under a new request id while ConnectionRequest is emitted. Accept, called from that
 * handler, moves the socket into conn_, and any request still pending once the handler returns is
 * aborted. An accepted connection gets keepalive and user-timeout options, discards whatever it
 * receives, and reports its loss through OnDisconnected as PeerClosed. Close tears down both the
 * listener and the connection.
 */
#include "tcpsocket.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace plat {

namespace {

// A client that is gone without closing (power cut, network gone) is found
// by keepalive probes: first one after kKeepIdleS seconds of silence, then
// every kKeepIntervalS, dropped after kKeepCount unanswered ones. Lines sent
// to such a client and never acknowledged give up after the same time.
constexpr int kKeepIdleS = 20;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 4;
// (20 + 5 * 4) * 1000 = 40000 ms, the time the probes need to give up on a silent peer.
constexpr unsigned kUnackedLimitMs = (kKeepIdleS + kKeepIntervalS * kKeepCount) * 1000;

void KeepAlive(qintptr fd) {
  if (fd < 0) return;
  const int on = 1, idle = kKeepIdleS, interval = kKeepIntervalS, count = kKeepCount;
  const unsigned limit = kUnackedLimitMs;
  const int s = static_cast<int>(fd);
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
}

}  // namespace

TcpSocket::TcpSocket(QObject* parent) : QObject(parent), server_(new QTcpServer(this)) {
  // At most one connection waits in the queue at a time, since only one client is served.
  server_->setMaxPendingConnections(1);
  server_->setListenBacklogSize(1);
  connect(server_, &QTcpServer::newConnection, this, &TcpSocket::OnNewConnection);
}

TcpSocket::~TcpSocket() {
  Close();
  for (auto& [id, s] : pending_) s->abort();
}

bool TcpSocket::SetLocalPort(int port) {
  if (state_ != sckClosed || port < 0 || port > 65535) return false;
  localPort_ = port;
  return true;
}

bool TcpSocket::Listen(std::string* error) {
  if (state_ != sckClosed) {
    if (error) *error = "Wrong protocol or connection state for the requested transaction";
    return false;
  }
  if (!server_->listen(QHostAddress::Any, static_cast<quint16>(localPort_))) {
    if (error) *error = server_->errorString().toStdString();
    return false;
  }
  // With port 0 the system picks a free port, and this stores the port it actually chose.
  localPort_ = server_->serverPort();
  state_ = sckListening;
  return true;
}

void TcpSocket::OnNewConnection() {
  while (server_->hasPendingConnections()) {
    QTcpSocket* s = server_->nextPendingConnection();
    if (!s) break;
    s->setParent(this);
    // Once a client is connected, later requests are refused.
    if (state_ != sckListening) {
      // Requests that arrive while not listening are aborted without any event.
      s->abort();
      s->deleteLater();
      continue;
    }
    int id = nextRequest_++;
    pending_[id] = s;
    emit ConnectionRequest(id);
    // Accept erases its id from pending_, so an id still present here was not accepted inside the
    // handler and is refused.
    auto it = pending_.find(id);
    if (it != pending_.end()) {
      it->second->abort();
      it->second->deleteLater();
      pending_.erase(it);
    }
  }
}

bool TcpSocket::Accept(int requestId, std::string* error) {
  auto it = pending_.find(requestId);
  if (state_ != sckClosed || it == pending_.end()) {
    if (error) *error = "Invalid operation at current state";
    return false;
  }
  conn_ = it->second;
  pending_.erase(it);
  state_ = sckConnected;
  // Incoming bytes are read and dropped so they never pile up in the socket's buffer.
  connect(conn_, &QTcpSocket::readyRead, conn_, [c = conn_] { c->readAll(); });
  connect(conn_, &QTcpSocket::disconnected, this, &TcpSocket::OnDisconnected);
  // A connection the system gives up (keepalive, time-out) ends like a close.
  connect(conn_, &QTcpSocket::errorOccurred, this, [this, c = conn_] {
    // The check is queued so the socket's state has settled before it is read. The conn_ == c test
    // ignores errors from a socket that Close has already let go.
    QMetaObject::invokeMethod(
        this,
        [this, c] {
          if (conn_ == c && c->state() != QAbstractSocket::ConnectedState) OnDisconnected();
        },
        Qt::QueuedConnection);
  });
  KeepAlive(conn_->socketDescriptor());
  // A peer may hang up between the request and its acceptance; the queued call reports that once
  // the handler has returned.
  if (conn_->state() != QAbstractSocket::ConnectedState) {
    // Gone before it was accepted: report it as closed by the peer.
    QMetaObject::invokeMethod(this, &TcpSocket::OnDisconnected, Qt::QueuedConnection);
  }
  return true;
}

void TcpSocket::OnDisconnected() {
  if (state_ != sckConnected || !conn_) return;
  // Signals from any socket other than the current connection are ignored; a direct or queued call
  // has no sender and passes.
  if (sender() && sender() != conn_) return;
  state_ = sckClosing;
  emit PeerClosed();
}

void TcpSocket::Close() {
  if (server_->isListening()) server_->close();
  if (conn_) {
    QTcpSocket* c = conn_;
    conn_ = nullptr;
    // The socket is cut off from this object first, so its own disconnect cannot raise PeerClosed
    // after the close.
    c->disconnect(this);
    c->flush();
    c->disconnectFromHost();
    // A socket that is already unconnected is deleted now; otherwise it is deleted after it
    // finishes disconnecting, so the flushed bytes can still go out.
    if (c->state() == QAbstractSocket::UnconnectedState) {
      c->deleteLater();
    } else {
      connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
    }
  }
  state_ = sckClosed;
}

bool TcpSocket::SendData(std::string_view bytes, std::string* error) {
  if (state_ != sckConnected || !conn_) {
    if (error) *error = "Wrong protocol or connection state for the requested transaction";
    return false;
  }
  conn_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  return true;
}

qintptr TcpSocket::ConnectionDescriptor() const { return conn_ ? conn_->socketDescriptor() : -1; }

std::string TcpSocket::RemoteHostIP() const {
  return conn_ ? conn_->peerAddress().toString().toStdString() : std::string();
}

}  // namespace plat
