// TCP socket in place of the socket control the feed windows use for their
// status clients: a local port, listening, accepting a connection request on
// the same socket, sending, closing, and the events of a request and of the
// peer closing. Whatever the peer sends is read and dropped. An accepted
// connection sends keepalive probes, so a peer that vanished without closing
// is dropped within a minute (PeerClosed).
#pragma once
#include <QObject>

#include <map>
#include <string>
#include <string_view>

class QTcpServer;
class QTcpSocket;

namespace plat {

class TcpSocket : public QObject {
  Q_OBJECT
 public:
  enum StateCode : int {
    sckClosed = 0,
    sckOpen = 1,
    sckListening = 2,
    sckConnectionPending = 3,
    sckResolvingHost = 4,
    sckHostResolved = 5,
    sckConnecting = 6,
    sckConnected = 7,
    sckClosing = 8,
    sckError = 9,
  };

  explicit TcpSocket(QObject* parent = nullptr);
  ~TcpSocket() override;

  int LocalPort() const { return localPort_; }
  // Refused (false) unless the socket is closed, or outside 0 to 65535.
  bool SetLocalPort(int port);

  int State() const { return state_; }

  // Listens on LocalPort on every interface; false with a description when
  // the socket is not closed or the port cannot be used.
  bool Listen(std::string* error = nullptr);

  // Accepts the request of a ConnectionRequest event on this socket, which
  // must be closed (the handler closes it first). Only valid inside the event.
  bool Accept(int requestId, std::string* error = nullptr);

  // Closes the connection or stops listening; the state becomes closed.
  void Close();

  // Sends the bytes; false unless connected.
  bool SendData(std::string_view bytes, std::string* error = nullptr);

  std::string RemoteHostIP() const;
  // Descriptor of the connection (-1 when none).
  qintptr ConnectionDescriptor() const;

 signals:
  // A client asks to connect; not accepted inside the handler, it is refused.
  void ConnectionRequest(int requestId);
  // The peer closed the connection (state sckClosing).
  void PeerClosed();

 private:
  void OnNewConnection();
  void OnDisconnected();

  QTcpServer* server_;
  QTcpSocket* conn_ = nullptr;
  std::map<int, QTcpSocket*> pending_;
  int localPort_ = 0;
  int state_ = sckClosed;
  int nextRequest_ = 1;
};

}  // namespace plat
