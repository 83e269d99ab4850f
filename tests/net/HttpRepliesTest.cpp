// The client against answers that are not plain HTTP/1.0 successes: addresses it cannot fetch,
// replies without a valid status line, interim replies, chunked and overlong bodies, relative
// redirections (directly and through a proxy), IPv6.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include "HttpHeader.h"
#include "HttpProt.h"
#include "NetTestSupport.h"
#include "TestFiles.h"

using namespace ql::net;

namespace {

class HttpReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    qltest::WriteFile(dir / "target.txt", "the target\n");
    server = qltest::StartScriptedHttpServer(dir.path());
    ASSERT_TRUE(server->running());
  }
  std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server->port()) + path;
  }
  // The body, or "error: " and the exception's text.
  std::string Fetch(const std::string& url, int* code = nullptr) {
    cli.SetURL(url);
    std::ostringstream out;
    cli.SetRcvdStream(&out);
    try {
      cli.Get();
    } catch (const EHttpException& e) {
      if (code) *code = e.ErrorCode;
      return std::string("error: ") + e.what();
    }
    return out.str();
  }
  qltest::TempDir dir;
  qltest::Loop loop;
  std::unique_ptr<qltest::ServerProcess> server;
  THttpCli cli;
};

}  // namespace

TEST(HttpText, ResolvesReferencesAsTheRfcSays) {
  const std::string base = "http://a/b/c/d;p?q";
  // The normal and abnormal examples of RFC 3986, 5.4.
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},        {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},      {"/g", "http://a/g"},
      {"//g", "http://g/"},           {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},    {"#s", "http://a/b/c/d;p?q"},
      {"", "http://a/b/c/d;p?q"},     {".", "http://a/b/c/"},
      {"..", "http://a/b/"},          {"../g", "http://a/b/g"},
      {"../..", "http://a/"},         {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},         {"g..", "http://a/b/c/g.."},
      {"./../g", "http://a/b/g"},     {"g;x=1/../y", "http://a/b/c/y"},
      {"https://x/y", "https://x/y"}, {"HTTP://a:81/p", "http://a:81/p"},
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(ResolveURL(base, ref), want) << ref;
  EXPECT_EQ(ResolveURL("http://h:8080/dir/page", "small.txt"), "http://h:8080/dir/small.txt");
}

TEST(HttpText, UrlsWithIPv6AndEncodedCredentials) {
  TUrlParts u = ParseURL("http://us%40er:p%3As%20s@[::1]:8080/x?y");
  EXPECT_EQ(u.User, "us@er");
  EXPECT_EQ(u.Pass, "p:s s");
  EXPECT_EQ(u.Host, "::1");
  EXPECT_EQ(u.Port, "8080");
  EXPECT_EQ(u.Path, "/x?y");
  EXPECT_EQ(ParseURL("http://[fe80::1]/").Host, "fe80::1");
  EXPECT_EQ(ParseURL("http://[fe80::1]/").Port, "");
  EXPECT_EQ(UrlHost("::1"), "[::1]");
  EXPECT_EQ(PercentDecode("100%"), "100%");
  EXPECT_EQ(PercentDecode("%4g%41"), "%4gA");
}

TEST(HttpText, StatusLinesAndChunks) {
  int code = 0;
  std::string reason;
  EXPECT_TRUE(HttpStatusLine("HTTP/1.1 204", code, reason));
  EXPECT_EQ(code, 204);
  for (const char* bad : {"HTTP/2 200 OK", "HTTP/1.0 20 OK", "HTTP/1.0 2000 OK", "HTTP/1.0 099 x",
                          "HTTP/1.0 600 x", "http/1.0 200 OK", "HTTP/1.0 2x0 OK", "ICY 200 OK"})
    EXPECT_FALSE(HttpStatusLine(bad, code, reason)) << bad;
  // Byte by byte, as the network may deliver it.
  const std::string coded =
      "4\r\nWiki\r\n5;x=y\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nT: 1\r\n\r\n";
  THttpChunkDecoder d;
  std::string out;
  for (char c : coded) ASSERT_TRUE(d.Feed(&c, 1, out));
  EXPECT_TRUE(d.Done());
  EXPECT_EQ(out, "Wikipedia in\r\n\r\nchunks.");
  for (const char* bad : {"zz\r\n", "5\r\nhelloX\r\n", "\r\n", "10000000000000000\r\n"}) {
    THttpChunkDecoder b;
    std::string o;
    EXPECT_FALSE(b.Feed(bad, std::strlen(bad), o)) << bad;
  }
}

TEST_F(HttpReplies, AddressesThisClientCannotFetchAreRefused) {
  int code = 0;
  EXPECT_EQ(Fetch("https://127.0.0.1:" + std::to_string(server->port()) + "/target.txt", &code),
            "error: Unsupported protocol \"https\" (only http is supported)");
  EXPECT_EQ(code, httperrProtocol);
  EXPECT_EQ(Fetch("ftp://example.org/x", &code).substr(0, 28), "error: Unsupported protocol ");
  EXPECT_EQ(cli.GetState(), httpReady);
  // Also where a redirection leads there: not fetched in clear text, not reported as success.
  for (const char* path : {"/to-https", "/to-ftp"}) {
    std::string got = Fetch(Url(path), &code);
    EXPECT_EQ(got.rfind("error: Redirected to an address this client cannot fetch: ", 0), 0u)
        << got;
    EXPECT_EQ(code, httperrProtocol);
  }
}

TEST_F(HttpReplies, RepliesWithoutAValidStatusLineAreRefused) {
  for (const char* path : {"/nostatus", "/http2", "/garbage"}) {
    int code = 0;
    std::string got = Fetch(Url(path), &code);
    EXPECT_EQ(got.rfind("error: Invalid HTTP reply: ", 0), 0u) << path << ": " << got;
    EXPECT_EQ(code, httperrBadReply) << path;
  }
  // A page without any header stays what it always was: the body.
  EXPECT_EQ(Fetch(Url("/noheader")), "<HTML><BODY>No header here</BODY></HTML>\r\n");
}

TEST_F(HttpReplies, BodiesAreWhatTheHeaderSays) {
  EXPECT_EQ(Fetch(Url("/continue")), "real");
  EXPECT_EQ(cli.GetStatusCode(), 200);
  EXPECT_EQ(cli.GetRcvdHeader().front(), "HTTP/1.0 200 OK");
  EXPECT_EQ(Fetch(Url("/chunked")), "hello, world");
  EXPECT_EQ(cli.GetRcvdCount(), 12);
  int code = 0;
  EXPECT_EQ(Fetch(Url("/badchunk"), &code), "error: Invalid chunked body");
  EXPECT_EQ(Fetch(Url("/cutchunk"), &code),
            "error: Document incomplete: the chunked body ended early");
  EXPECT_EQ(code, httperrIncomplete);
  EXPECT_EQ(Fetch(Url("/overlong")), "body");
  EXPECT_EQ(Fetch(Url("/lfonly")), "lines");
  EXPECT_EQ(cli.GetContentType(), "text/plain");
  // A server that keeps the connection open: the document ends at its length, not at a close.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(Url("/keepalive")), "kept");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
}

TEST_F(HttpReplies, RelativeRedirectionsDirectlyAndThroughAProxy) {
  std::vector<std::string> commands;
  cli.OnCommand = [&](THttpCli*, std::string& s) {
    if (s.rfind("GET ", 0) == 0) commands.push_back(s);
  };
  EXPECT_EQ(Fetch(Url("/dir/rel")), "small\n");
  EXPECT_EQ(commands,
            (std::vector<std::string>{"GET /dir/rel HTTP/1.0", "GET /dir/small.txt HTTP/1.0"}));
  qltest::Proxy proxy(dir.path());
  if (!proxy.port()) GTEST_SKIP() << "tinyproxy not available";
  commands.clear();
  cli.SetProxy("127.0.0.1");
  cli.SetProxyPort(std::to_string(proxy.port()));
  EXPECT_EQ(Fetch(Url("/dir/rel")), "small\n");
  EXPECT_EQ(commands, (std::vector<std::string>{"GET " + Url("/dir/rel") + " HTTP/1.0",
                                                "GET " + Url("/dir/small.txt") + " HTTP/1.0"}));
}

TEST_F(HttpReplies, CredentialsArePercentDecoded) {
  std::string got =
      Fetch("http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(server->port()) + "/echo");
  // "us@er:p:ss" in Base64.
  EXPECT_NE(got.find("Authorization: Basic dXNAZXI6cDpzcw=="), std::string::npos) << got;
}

TEST_F(HttpReplies, IPv6Literals) {
  auto v6 = qltest::StartScriptedHttpServer(dir.path(), {"--ipv6"});
  if (!v6->running()) GTEST_SKIP() << "no IPv6 loopback";
  std::vector<std::string> commands;
  cli.OnCommand = [&](THttpCli*, std::string& s) { commands.push_back(s); };
  std::string base = "http://[::1]:" + std::to_string(v6->port());
  EXPECT_EQ(Fetch(base + "/target.txt"), "the target\n");
  EXPECT_NE(std::find(commands.begin(), commands.end(), "Host: [::1]"), commands.end());
  // A redirection keeps the literal; to https it is still refused.
  EXPECT_EQ(Fetch(base + "/dir/rel"), "small\n");
  EXPECT_EQ(Fetch(base + "/to-https").rfind("error: Redirected", 0), 0u);
}
