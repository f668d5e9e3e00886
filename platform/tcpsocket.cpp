#include "tcpsocket.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace plat {

TcpSocket::TcpSocket(QObject* parent) : QObject(parent), server_(new QTcpServer(this)) {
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
      s->abort();
      s->deleteLater();
      continue;
    }
    int id = nextRequest_++;
    pending_[id] = s;
    emit ConnectionRequest(id);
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
  connect(conn_, &QTcpSocket::readyRead, conn_, [c = conn_] { c->readAll(); });
  connect(conn_, &QTcpSocket::disconnected, this, &TcpSocket::OnDisconnected);
  if (conn_->state() != QAbstractSocket::ConnectedState) {
    // Gone before it was accepted: report it as closed by the peer.
    QMetaObject::invokeMethod(this, &TcpSocket::OnDisconnected, Qt::QueuedConnection);
  }
  return true;
}

void TcpSocket::OnDisconnected() {
  if (state_ != sckConnected || !conn_) return;
  if (sender() && sender() != conn_) return;
  state_ = sckClosing;
  emit PeerClosed();
}

void TcpSocket::Close() {
  if (server_->isListening()) server_->close();
  if (conn_) {
    QTcpSocket* c = conn_;
    conn_ = nullptr;
    c->disconnect(this);
    c->flush();
    c->disconnectFromHost();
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

std::string TcpSocket::RemoteHostIP() const {
  return conn_ ? conn_->peerAddress().toString().toStdString() : std::string();
}

}  // namespace plat
