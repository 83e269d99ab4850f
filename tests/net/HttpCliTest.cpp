#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <sstream>

#include "HttpCommands.h"
#include "HttpProt.h"
#include "NetTestSupport.h"
#include "TestFiles.h"

using namespace ql::net;

namespace {

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qltest::WriteFile(dir / "target.txt", "the target\n");
    ::mkdir((dir / "sub").c_str(), 0755);
    qltest::WriteFile(dir / "sub/index.html", "<html>index</html>");
  }
  std::string Url(const qltest::ServerProcess& s, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(s.port()) + path;
  }
  qltest::TempDir dir;
  qltest::Loop loop;
};

std::string RandomBytes(size_t n) {
  std::string s(n, '\0');
  std::mt19937 rng(3);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace

TEST(ParseURL, Forms) {
  TUrlParts u = ParseURL("http://user:pw@host.example:81/a/b.html?x=1");
  EXPECT_EQ(u.Proto, "http");
  EXPECT_EQ(u.User, "user");
  EXPECT_EQ(u.Pass, "pw");
  EXPECT_EQ(u.Host, "host.example");
  EXPECT_EQ(u.Port, "81");
  EXPECT_EQ(u.Path, "/a/b.html?x=1");
  u = ParseURL("/only/path");
  EXPECT_EQ(u.Proto, "http");
  EXPECT_EQ(u.Host, "");
  EXPECT_EQ(u.Path, "/only/path");
  u = ParseURL("//host/p");
  EXPECT_EQ(u.Host, "host");
  EXPECT_EQ(u.Path, "/p");
  u = ParseURL("MailTo:someone@example.org");
  EXPECT_EQ(u.Proto, "mailto");
  EXPECT_EQ(u.User, "someone");
  EXPECT_EQ(u.Host, "example.org");
  u = ParseURL("http:/relative");
  EXPECT_EQ(u.Path, "/relative");
  EXPECT_EQ(u.Host, "");
  u = ParseURL("example.org:8080");
  EXPECT_EQ(u.Proto, "");
  EXPECT_EQ(u.Host, "example.org");
  EXPECT_EQ(u.Port, "8080");
  EXPECT_EQ(u.Path, "");
  u = ParseURL("ftp://a@b@c:1:2/x");
  EXPECT_EQ(u.User, "a@b");
  EXPECT_EQ(u.Host, "c:1");
  EXPECT_EQ(u.Port, "2");
}

TEST(HttpHelpers, Base64AndDate) {
  EXPECT_EQ(EncodeBase64("user:pass"), "dXNlcjpwYXNz");
  EXPECT_EQ(EncodeBase64("a"), "YQ==");
  EXPECT_EQ(EncodeBase64("ab"), "YWI=");
  // 2000-01-01 12:34:56 was a Saturday; day 36526 counts from 1899-12-30.
  EXPECT_EQ(RFC1123Date(36526 + (12 * 3600 + 34 * 60 + 56) / 86400.0), "Sat, 01 Jan 2000 12:34:56");
  EXPECT_EQ(RFC1123Date(45291), "Sun, 31 Dec 2023 00:00:00");
}

TEST_F(HttpTest, BodyStatusAndHeaderFromARealServer) {
  std::string body = RandomBytes(300000);
  qltest::WriteFile(dir / "data.bin", body);
  auto server = qltest::StartHttpServer(dir.path());
  ASSERT_TRUE(server->running());
  THttpCli cli;
  std::ostringstream out;
  int header_lines = 0, doc_begin = 0, doc_end = 0;
  std::vector<int> done;
  cli.OnHeaderData = [&](THttpCli*) { ++header_lines; };
  cli.OnDocBegin = [&](THttpCli*) { ++doc_begin; };
  cli.OnDocEnd = [&](THttpCli*) { ++doc_end; };
  cli.OnRequestDone = [&](THttpCli*, THttpRequest, int e) { done.push_back(e); };
  cli.SetURL(Url(*server, "/data.bin"));
  cli.SetRcvdStream(&out);
  cli.Get();
  EXPECT_EQ(cli.GetStatusCode(), 200);
  EXPECT_EQ(cli.GetReasonPhrase(), "OK");
  EXPECT_EQ(cli.GetContentLength(), 300000);
  EXPECT_EQ(cli.GetRcvdCount(), 300000);
  EXPECT_EQ(cli.GetDocName(), "data.bin");
  EXPECT_TRUE(out.str() == body);
  ASSERT_FALSE(cli.GetRcvdHeader().empty());
  EXPECT_EQ(cli.GetRcvdHeader()[0].substr(0, 12), "HTTP/1.0 200");
  EXPECT_EQ(header_lines, static_cast<int>(cli.GetRcvdHeader().size()));
  EXPECT_EQ(doc_begin, 1);
  EXPECT_EQ(doc_end, 1);
  ASSERT_TRUE(loop.RunUntil([&] { return !done.empty(); }));
  EXPECT_EQ(done, std::vector<int>{0});

  cli.SetURL(Url(*server, "/nothing-here"));
  try {
    cli.Get();
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_STREQ(e.what(), "File not found");
    EXPECT_EQ(e.ErrorCode, 404);
  }
  EXPECT_EQ(cli.GetStatusCode(), 404);
  EXPECT_EQ(cli.GetState(), httpReady);
}

TEST_F(HttpTest, RedirectionToAPathIsFollowed) {
  auto real = qltest::StartHttpServer(dir.path());
  auto scripted = qltest::StartScriptedHttpServer(dir.path());
  THttpCli cli;
  std::ostringstream out;
  int moved = 0;
  cli.OnLocationChange = [&](THttpCli*) { ++moved; };
  cli.SetRcvdStream(&out);
  cli.SetURL(Url(*scripted, "/redirect"));
  cli.Get();
  EXPECT_EQ(out.str(), "the target\n");
  EXPECT_EQ(cli.GetLocation(), "/target.txt");
  EXPECT_EQ(moved, 1);
  // The real server sends a folder without its "/" to the folder.
  out.str("");
  cli.SetURL(Url(*real, "/sub"));
  cli.Get();
  EXPECT_EQ(cli.GetStatusCode(), 200);
  EXPECT_EQ(out.str(), "<html>index</html>");
  EXPECT_EQ(cli.GetLocation(), "/sub/");
  EXPECT_EQ(cli.GetDocName(), "sub.htm");
}

TEST_F(HttpTest, MisbehavingServers) {
  auto server = qltest::StartScriptedHttpServer(dir.path());
  THttpCli cli;
  std::ostringstream out;
  cli.SetRcvdStream(&out);
  cli.SetURL(Url(*server, "/noheader"));
  cli.Get();
  EXPECT_EQ(out.str(), "<HTML><BODY>No header here</BODY></HTML>\r\n");
  EXPECT_EQ(cli.GetContentType(), "text/html");
  EXPECT_EQ(cli.GetStatusCode(), 0);

  cli.SetURL(Url(*server, "/longline"));
  try {
    cli.Get();
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_STREQ(e.what(), "HTTP line too long");
    EXPECT_EQ(e.ErrorCode, 4);
  }
  EXPECT_EQ(cli.GetState(), httpReady);

  cli.SetURL(Url(*server, "/endless-header"));
  try {
    cli.Get();
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_STREQ(e.what(), "HTTP header too long");
    EXPECT_EQ(e.ErrorCode, 4);
  }

  cli.SetURL(Url(*server, "/missing"));
  EXPECT_THROW(cli.Get(), EHttpException);
  EXPECT_EQ(cli.GetReasonPhrase(), "Not Found");
  EXPECT_EQ(cli.GetRcvdHeader().size(), 1u);  // closed right after the status line

  cli.SetURL(Url(*server, "/truncated"));
  try {
    cli.Get();
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_STREQ(e.what(), "Document incomplete: 9 of 1000 bytes received");
  }

  cli.SetURL(Url(*server, "/loop"));
  try {
    cli.Get();
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_STREQ(e.what(), "Too many redirections");
  }

  cli.SetURL(Url(*server, "/slow"));
  cli.SetTimeout(300);
  EXPECT_THROW(cli.Get(), EHttpException);
  EXPECT_EQ(cli.GetReasonPhrase(), "Request timed out");
}

TEST_F(HttpTest, DocumentNames) {
  auto server = qltest::StartScriptedHttpServer(dir.path());
  THttpCli cli;
  cli.SetURL(Url(*server, "/page.cgi?x=1/2"));
  cli.Get();
  EXPECT_EQ(cli.GetDocName(), "page.htm");
  cli.SetURL(Url(*server, "/prog.exe"));
  cli.Get();
  EXPECT_EQ(cli.GetDocName(), "prog.exe");
  cli.SetURL("http://127.0.0.1:" + std::to_string(server->port()));
  EXPECT_THROW(cli.Get(), EHttpException);  // "/" is not served
  EXPECT_EQ(cli.GetDocName(), "document.htm");
}

TEST_F(HttpTest, RequestLinesInOrder) {
  auto server = qltest::StartScriptedHttpServer(dir.path());
  THttpCli cli;
  std::ostringstream out;
  std::vector<std::string> commands;
  cli.OnCommand = [&](THttpCli*, std::string& s) { commands.push_back(s); };
  cli.SetRcvdStream(&out);
  cli.SetURL("http://user:pass@127.0.0.1:" + std::to_string(server->port()) + "/echo");
  cli.SetSender("me@example.org");
  cli.SetReference("http://ref.example/");
  cli.SetAgent("Quillon");
  cli.SetNoCache(true);
  cli.SetModifiedSince(36526.5);
  cli.SetCookie("a=b");
  cli.Get();
  std::string want =
      "GET /echo HTTP/1.0\r\nFrom: me@example.org\r\nReferer: http://ref.example/\r\n"
      "User-Agent: Quillon\r\nHost: 127.0.0.1\r\nPragma: no-cache\r\n"
      "If-Modified-Since: Sat, 01 Jan 2000 12:00:00 GMT\r\n"
      "Authorization: Basic dXNlcjpwYXNz\r\nCookie: a=b\r\n";
  EXPECT_EQ(out.str(), want);
  EXPECT_EQ(commands.size(), 10u);
  EXPECT_EQ(commands.back(), "");
}

TEST_F(HttpTest, PostSendsTheStreamInPieces) {
  auto server = qltest::StartScriptedHttpServer(dir.path());
  THttpCli cli;
  std::string body = RandomBytes(20000);
  std::istringstream in(body);
  std::ostringstream out;
  std::vector<int> pieces;
  int begin = 0, end = 0;
  cli.OnSendBegin = [&](THttpCli*) { ++begin; };
  cli.OnSendData = [&](THttpCli*, const char*, int n) { pieces.push_back(n); };
  cli.OnSendEnd = [&](THttpCli*) { ++end; };
  cli.SetSendStream(&in);
  cli.SetRcvdStream(&out);
  cli.SetURL(Url(*server, "/echo"));
  cli.PostASync();
  ASSERT_TRUE(loop.RunUntil([&] { return cli.GetState() == httpReady; }));
  std::string head =
      "POST /echo HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Host: 127.0.0.1\r\nContent-Length: 20000\r\n";
  EXPECT_EQ(out.str().substr(0, head.size()), head);
  EXPECT_TRUE(out.str().substr(head.size()) == body);
  EXPECT_EQ(pieces, (std::vector<int>{8193, 8193, 3614}));
  EXPECT_EQ(begin, 1);
  EXPECT_EQ(end, 1);
}

TEST_F(HttpTest, BusyAndNothingToPost) {
  THttpCli cli;
  try {
    cli.PostASync();
    FAIL();
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode, 2);
    EXPECT_STREQ(e.what(), "HTTP component has nothing to post");
  }
  cli.SetURL("http://unresolvable.invalid/");
  cli.GetASync();
  try {
    cli.GetASync();
    FAIL();
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode, 1);
    EXPECT_STREQ(e.what(), "HTTP component is busy");
  }
  cli.Abort();
}

TEST_F(HttpTest, AbortDuringNameLookupEndsAtOnce) {
  THttpCli cli;
  std::vector<int> done;
  cli.OnRequestDone = [&](THttpCli*, THttpRequest, int e) { done.push_back(e); };
  cli.SetURL("http://unresolvable.invalid/file");
  cli.GetASync();
  EXPECT_EQ(cli.GetState(), httpDnsLookup);
  cli.Abort();
  EXPECT_EQ(cli.GetState(), httpReady);
  EXPECT_EQ(cli.GetStatusCode(), 404);
  EXPECT_EQ(cli.GetReasonPhrase(), "Connection aborted on request");
  ASSERT_TRUE(loop.RunUntil([&] { return !done.empty(); }));
  loop.RunUntil([] { return false; }, 100);
  EXPECT_EQ(done, std::vector<int>{3});
}

TEST_F(HttpTest, AbortWhileWaitingForTheServer) {
  auto server = qltest::StartScriptedHttpServer(dir.path());
  THttpCli cli;
  cli.SetURL(Url(*server, "/slow"));
  loop.dispatcher().SetTimer(
      200, [&] { cli.Abort(); }, true);
  try {
    cli.Get();
    FAIL();
  } catch (const EHttpException& e) {
    EXPECT_STREQ(e.what(), "Connection aborted on request");
    EXPECT_EQ(e.ErrorCode, 3);
  }
}

TEST_F(HttpTest, UnknownHostAndRefusedPort) {
  THttpCli cli;
  cli.SetURL("http://127.0.0.1:" + std::to_string(qltest::FreePort()) + "/");
  try {
    cli.Get();
    FAIL();
  } catch (const EHttpException& e) {
    EXPECT_STREQ(e.what(), "can't connect: Connection refused (Error #10061)");
  }
}

TEST_F(HttpTest, ThroughARealProxy) {
  qltest::Proxy proxy(dir.path());
  if (!proxy.port()) GTEST_SKIP() << "tinyproxy not available";
  std::string body = RandomBytes(100000);
  qltest::WriteFile(dir / "p.bin", body);
  auto server = qltest::StartHttpServer(dir.path());
  THttpCli cli;
  std::ostringstream out;
  std::vector<std::string> commands;
  cli.OnCommand = [&](THttpCli*, std::string& s) { commands.push_back(s); };
  cli.SetRcvdStream(&out);
  cli.SetURL(Url(*server, "/p.bin"));
  cli.SetProxy("127.0.0.1");
  cli.SetProxyPort(std::to_string(proxy.port()));
  cli.Get();
  EXPECT_EQ(cli.GetStatusCode(), 200);
  EXPECT_TRUE(out.str() == body);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0], "GET " + Url(*server, "/p.bin") + " HTTP/1.0");
}

TEST_F(HttpTest, GetCommandWritesTheFile) {
  qltest::WriteFile(dir / "c.txt", "command body");
  auto server = qltest::StartHttpServer(dir.path());
  std::ostringstream out, err;
  int rc = RunHttpCommand({"get", Url(*server, "/c.txt"), "-o", dir / "got.txt"}, out, err);
  EXPECT_EQ(rc, 0) << err.str();
  EXPECT_EQ(qltest::ReadFile(dir / "got.txt"), "command body");
  EXPECT_NE(out.str().find("status\t200\n"), std::string::npos);
  EXPECT_NE(out.str().find("bytes\t12\n"), std::string::npos);
  rc = RunHttpCommand({"get", Url(*server, "/none"), "-o", dir / "x"}, out, err);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(qltest::Run("test -e " + dir / "x"), 0);
  EXPECT_EQ(RunHttpCommand({"get"}, out, err), 2);
}

namespace {
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  std::string names;
  qltest::RunCapture("ls -A " + dir, &names);
  std::istringstream lines(names);
  for (std::string n; std::getline(lines, n);)
    if (n.size() > 7 && n.compare(n.size() - 7, 7, ".qlpart") == 0) found.push_back(n);
  return found;
}
}  // namespace

// A transfer that fails (not found, cut short, timed out) exits 1 and leaves an earlier file of
// the name as it was, with no temporary beside it; a good one replaces it whole.
TEST_F(HttpTest, GetCommandReplacesTheFileOnlyAfterACompleteTransfer) {
  auto server = qltest::StartScriptedHttpServer(dir.path());
  const std::string file = dir / "CDDBFile.txt";
  for (const char* path : {"/missing", "/truncated", "/slow", "/longline"}) {
    qltest::WriteFile(file, "earlier download");
    std::ostringstream out, err;
    EXPECT_EQ(RunHttpCommand({"get", Url(*server, path), "-o", file, "--timeout", "300"}, out, err),
              1)
        << path;
    EXPECT_FALSE(err.str().empty()) << path;
    EXPECT_EQ(qltest::ReadFile(file), "earlier download") << path;
    EXPECT_TRUE(Temporaries(dir.path()).empty()) << path;
  }
  std::ostringstream out, err;
  EXPECT_EQ(RunHttpCommand({"get", Url(*server, "/noheader"), "-o", file}, out, err), 0)
      << err.str();
  EXPECT_EQ(qltest::ReadFile(file), "<HTML><BODY>No header here</BODY></HTML>\r\n");

  // A device is refused by name; leftovers of a dead run are removed at the next start.
  EXPECT_EQ(RunHttpCommand({"get", Url(*server, "/noheader"), "-o", "/dev/null"}, out, err), 1);
  EXPECT_NE(err.str().find("/dev/null"), std::string::npos);
  qltest::WriteFile(dir / ".CDDBFile.txt.999999999-1.qlpart", "left by a killed run");
  EXPECT_EQ(RunHttpCommand({"get", Url(*server, "/noheader"), "-o", file}, out, err), 0);
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}
