/*
 * Tests the listening TCP socket that serves one client at a time. It greets each accepted client,
 * sends data, drops whatever the client sends, and returns to listening once the peer closes. The
 * fixture drives it the way the feed window does: it closes before Accept inside
 * ConnectionRequest, and calls Close and then Listen on PeerClosed. Client objects stand in for
 * programs connecting over 127.0.0.1.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

#include "tcpsocket.h"
#include "testsupport.h"

namespace {

// A client as a monitoring program would be: connects, collects what comes.
struct Client {
  QTcpSocket s;
  std::string got;
  bool refused = false;
  bool closed = false;
  // Connects at once. readyRead appends everything received, while a refusal and a disconnect each
  // set a flag, so tests can wait on either way a connection fails.
  explicit Client(int port) {
    QObject::connect(&s, &QTcpSocket::readyRead, [this] { got += s.readAll().toStdString(); });
    QObject::connect(&s, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
      if (e == QAbstractSocket::ConnectionRefusedError) refused = true;
    });
    QObject::connect(&s, &QTcpSocket::disconnected, [this] { closed = true; });
    s.connectToHost("127.0.0.1", static_cast<quint16>(port));
  }
  bool Connected() { return s.state() == QAbstractSocket::ConnectedState; }
};

// The server side as the feed window drives it.
class TcpSocketTest : public ::testing::Test {
 protected:
  // Local port 0 lets the system choose a free port, read back through LocalPort(). Each request
  // is counted. When accepting, the handler first closes the listening socket, since Accept works
  // only on a closed socket, then sends hello\r\n. The peer-close handler expects the closing
  // state and listens again.
  void SetUp() override {
    ts::CoreApp();
    QObject::connect(&sock, &plat::TcpSocket::ConnectionRequest, [this](int id) {
      ++requests;
      if (!acceptRequests) return;
      if (sock.State() != plat::TcpSocket::sckClosed) sock.Close();
      EXPECT_TRUE(sock.Accept(id));
      if (sock.State() == plat::TcpSocket::sckConnected) sock.SendData("hello\r\n");
    });
    QObject::connect(&sock, &plat::TcpSocket::PeerClosed, [this] {
      ++peerCloses;
      EXPECT_EQ(sock.State(), plat::TcpSocket::sckClosing);
      sock.Close();
      if (sock.State() == plat::TcpSocket::sckClosed) sock.Listen();
    });
    ASSERT_TRUE(sock.SetLocalPort(0));
    std::string error;
    ASSERT_TRUE(sock.Listen(&error)) << error;
    ASSERT_EQ(sock.State(), plat::TcpSocket::sckListening);
    port = sock.LocalPort();
    ASSERT_GT(port, 0);
  }

  plat::TcpSocket sock;
  int port = 0;
  int requests = 0;
  int peerCloses = 0;
  bool acceptRequests = true;
};

// While one client is connected, a second is turned away by refusal or immediate close and gets no
// greeting. After the first disconnects the socket listens again, and a third client is greeted.
TEST_F(TcpSocketTest, OneClientAtATimeAndTheNextAfterItLeaves) {
  auto first = std::make_unique<Client>(port);
  ASSERT_TRUE(ts::WaitFor([&] { return first->got == "hello\r\n"; }));
  EXPECT_EQ(sock.State(), plat::TcpSocket::sckConnected);

  Client second(port);
  ASSERT_TRUE(ts::WaitFor([&] { return second.refused || second.closed; }));
  EXPECT_FALSE(second.Connected());
  EXPECT_EQ(second.got, "");
  EXPECT_EQ(sock.State(), plat::TcpSocket::sckConnected);

  ASSERT_TRUE(sock.SendData("to first\r\n"));
  ASSERT_TRUE(ts::WaitFor([&] { return first->got == "hello\r\nto first\r\n"; }));

  first->s.disconnectFromHost();
  ASSERT_TRUE(ts::WaitFor([&] { return sock.State() == plat::TcpSocket::sckListening; }));
  EXPECT_EQ(peerCloses, 1);

  Client third(port);
  ASSERT_TRUE(ts::WaitFor([&] { return third.got == "hello\r\n"; }));
  EXPECT_EQ(sock.State(), plat::TcpSocket::sckConnected);
}

// The accepted connection must have keepalive on and give up on a silent peer within 60 s; for
// example, idle 30, interval 5 and count 6 sum to exactly 60. TCP_USER_TIMEOUT, in milliseconds,
// bounds unacknowledged data within the same minute.
TEST_F(TcpSocketTest, AcceptedConnectionProbesAnIdlePeerWithinAMinute) {
  Client c(port);
  ASSERT_TRUE(ts::WaitFor([&] { return c.got == "hello\r\n"; }));
  const int fd = static_cast<int>(sock.ConnectionDescriptor());
  ASSERT_GE(fd, 0);
  auto opt = [fd](int level, int name) {
    int v = -1;
    socklen_t len = sizeof v;
    EXPECT_EQ(::getsockopt(fd, level, name, &v, &len), 0);
    return v;
  };
  EXPECT_NE(opt(SOL_SOCKET, SO_KEEPALIVE), 0);
  const int idle = opt(IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = opt(IPPROTO_TCP, TCP_KEEPINTVL);
  const int count = opt(IPPROTO_TCP, TCP_KEEPCNT);
  // A peer that answers nothing is given up within about a minute, and so
  // are lines it never acknowledges.
  EXPECT_GT(idle, 0);
  EXPECT_LE(idle + interval * count, 60) << idle << " " << interval << " " << count;
  const int unacked = opt(IPPROTO_TCP, TCP_USER_TIMEOUT);
  EXPECT_GT(unacked, 0);
  EXPECT_LE(unacked, 60000);
}

// Without Accept in the handler, the pending connection is refused, the socket keeps listening,
// and there is nothing to send to.
TEST_F(TcpSocketTest, ARequestNotAcceptedIsRefused) {
  acceptRequests = false;
  Client c(port);
  ASSERT_TRUE(ts::WaitFor([&] { return c.closed || c.refused; }));
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(sock.State(), plat::TcpSocket::sckListening);
  EXPECT_FALSE(sock.SendData("x"));
}

TEST_F(TcpSocketTest, SendingNeedsAConnection) {
  std::string error;
  EXPECT_FALSE(sock.SendData("x", &error));
  EXPECT_FALSE(error.empty());
  sock.Close();
  EXPECT_EQ(sock.State(), plat::TcpSocket::sckClosed);
  EXPECT_FALSE(sock.SendData("x"));
}

// 100000 bytes from the client are discarded without disturbing the connection or later sends.
TEST_F(TcpSocketTest, WhatTheClientSendsIsDropped) {
  Client c(port);
  ASSERT_TRUE(ts::WaitFor([&] { return c.got == "hello\r\n"; }));
  c.s.write(std::string(100000, 'z').c_str());
  c.s.flush();
  ASSERT_TRUE(sock.SendData("still here\r\n"));
  ASSERT_TRUE(ts::WaitFor([&] { return c.got == "hello\r\nstill here\r\n"; }));
  EXPECT_EQ(sock.State(), plat::TcpSocket::sckConnected);
}

// Close sends what is queued before disconnecting and raises no PeerClosed. It leaves the socket
// closed, so new clients are refused until Listen is called.
TEST_F(TcpSocketTest, ClosingSendsWhatIsQueuedThenDisconnects) {
  Client c(port);
  ASSERT_TRUE(ts::WaitFor([&] { return c.got == "hello\r\n"; }));
  ASSERT_TRUE(sock.SendData("last\r\n"));
  sock.Close();
  EXPECT_EQ(sock.State(), plat::TcpSocket::sckClosed);
  ASSERT_TRUE(ts::WaitFor([&] { return c.closed; }));
  EXPECT_EQ(c.got, "hello\r\nlast\r\n");
  EXPECT_EQ(peerCloses, 0);
  // Closed: nobody can connect until it listens again.
  Client refused(port);
  ASSERT_TRUE(ts::WaitFor([&] { return refused.refused || refused.closed; }));
  ASSERT_TRUE(sock.Listen());
  Client again(port);
  ASSERT_TRUE(ts::WaitFor([&] { return again.got == "hello\r\n"; }));
}

// A second socket cannot listen on a port in use and stays closed, while the first can neither
// change its port nor listen again.
TEST_F(TcpSocketTest, APortInUseCannotBeListenedOn) {
  plat::TcpSocket other;
  ASSERT_TRUE(other.SetLocalPort(port));
  std::string error;
  EXPECT_FALSE(other.Listen(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(other.State(), plat::TcpSocket::sckClosed);
  // The local port is fixed while the socket is in use.
  EXPECT_FALSE(sock.SetLocalPort(port + 1));
  EXPECT_FALSE(sock.Listen());
}

// Accept is refused outside a ConnectionRequest, whether listening or closed, and leaves the
// socket closed.
TEST_F(TcpSocketTest, AcceptIsOnlyForAClosedSocketInsideTheRequest) {
  std::string error;
  EXPECT_FALSE(sock.Accept(12345, &error));
  sock.Close();
  EXPECT_FALSE(sock.Accept(12345));
  EXPECT_EQ(sock.State(), plat::TcpSocket::sckClosed);
}

}  // namespace
