/*
 * Runs the update client against an HTTP server on loopback and pins the exact text of its
 * refusals. The first two suites call the address and token helpers on their own, with no server.
 * The other tests share one fixture: a test fills a map from path to raw response,
 * fetch_remote_manifest reads and verifies a signed manifest from there, and
 * download_verified_artifact takes an entry of that manifest and fetches its bytes. A route must
 * be in place before the request, since an unlisted path answers 404. The server also records the
 * requests in order, and the header rules are checked on that record.
 */
#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "release_fixture.hpp"
#include "util/update/remote_update.hpp"
#include "util/version.hpp"

namespace wendro::update {
namespace {
using testing::LoopbackServer;
using testing::ReleaseFixture;

TEST(UpdateAddresses, VersionFromManifestUrl) {
  EXPECT_EQ(version_from_manifest_url("https://r.example/x/manifest-1.4.2.json"), "1.4.2");
  // A URL that names no version gives nullopt. So does one whose version has a part with a leading
  // zero, such as 1.04.2.
  EXPECT_EQ(version_from_manifest_url("https://r.example/x/manifest.json"), std::nullopt);
  EXPECT_EQ(version_from_manifest_url("https://r.example/x/manifest-1.04.2.json"), std::nullopt);
  EXPECT_EQ(version_from_manifest_url("https://r.example"), std::nullopt);
  // A relative artifact address takes the place of the manifest's file name, while a full URL is
  // kept as it stands. A manifest address without a slash has no directory to keep, so the
  // relative name comes back alone.
  EXPECT_EQ(resolve_artifact_url("https://r.example/rel/manifest.json", "x.exe"), "https://r.example/rel/x.exe");
  EXPECT_EQ(resolve_artifact_url("https://r.example/rel/manifest.json", "https://cdn.example/x"), "https://cdn.example/x");
  EXPECT_EQ(resolve_artifact_url("noslash", "x.exe"), "x.exe");
  // The name and the signature must agree, compared as numbers.
  EXPECT_TRUE(check_manifest_release_name("u", "1.15.70", "1.15.70"));
  EXPECT_EQ(check_manifest_release_name("https://r.example/manifest-1.15.70.json", "1.15.70", "1.15.71").error().to_string(),
            "https://r.example/manifest-1.15.70.json names release v1.15.70 but its signed version is v1.15.71");
  // A shortened version is no match: 1.15 does not stand for 1.15.70.
  EXPECT_FALSE(check_manifest_release_name("u", "1.15.70", "1.15"));
}

TEST(UpdateAddresses, TokenGoesOnlyToTheManifestOrigin) {
  auto client = update_http_client(std::string_view("tok"));
  ASSERT_TRUE(client);
  // The last argument of update_request is the manifest URL, whose origin decides whether the
  // token goes along. The check is for an empty header list, so it also relies on update_request
  // adding no other header there.
  auto has_auth = [&](std::string_view url) {
    auto r = update_request(*client, url, "https://r.example/rel/manifest.json");
    EXPECT_TRUE(r) << url;
    return r && !r->headers.empty();
  };
  EXPECT_TRUE(has_auth("https://r.example/rel/x.exe"));
  // 443 is the default port of https, so writing it out leaves the origin the same. Port 8443
  // below makes another origin although the host is equal.
  EXPECT_TRUE(has_auth("https://r.example:443/rel/x.exe"));
  EXPECT_FALSE(has_auth("https://cdn.example/x.exe"));
  EXPECT_FALSE(has_auth("https://r.example:8443/x.exe"));
  // Sharing the manifest's origin does not help a plain http address. The loopback exception is
  // what lets the server tests below run without TLS.
  EXPECT_EQ(update_request(*client, "http://10.0.0.1/m.json", "http://10.0.0.1/m.json").error().to_string(),
            "refusing plain-http update URL http://10.0.0.1/m.json: use https (plain http is allowed only for a "
            "loopback host)");
  // A line break cannot stand in a header value, so the token is refused when the client is built,
  // before there is a request. A tab is allowed there.
  EXPECT_EQ(update_http_client(std::string_view("a\nb")).error().to_string(),
            "invalid bearer token (cannot encode as header): failed to parse header value");
  EXPECT_TRUE(update_http_client(std::string_view("a\tb")));
  // The platform is part of the expected text, so this line holds only in a build for 64-bit x86
  // Linux.
  EXPECT_EQ(update_user_agent(), "wendro-self-update/" + std::string(kVersion) + " (linux-x86_64)");
}

// A release service on loopback serving one signed manifest and its artifact.
class ReleaseService : public ::testing::Test, protected ReleaseFixture {
 protected:
  // manifest() signs for these bytes as they are when it is called, so a test that wants other
  // content must assign it first. The default is 13 bytes long, a number the size refusals below
  // quote.
  std::string artifact_bytes = "the cli build";
  std::string served_artifact = artifact_bytes;
  std::map<std::string, std::string> routes;  // path -> raw response
  // The path is looked up anew on each request, so a test may replace a route between two fetches.
  // The handler reads routes through this, so the map is declared first: it is built before the
  // server and destroyed after it.
  LoopbackServer server{[this](const testing::SeenRequest& r) {
    auto it = routes.find(r.path);
    return it != routes.end() ? it->second : LoopbackServer::response(404, "Not Found", "");
  }};

  // The version goes into the artifact entry, which is then signed. The default URL is relative
  // and so resolves to a file beside the manifest: /rel/manifest.json leads to /rel/wendro.
  RemoteUpdateManifest manifest(std::string version, std::string url = "wendro") {
    RemoteArtifact a = artifact(ArtifactKind::cli, std::move(version), artifact_bytes);
    a.url = std::move(url);
    RemoteUpdateManifest m;
    // This version lies outside what is signed, as signed_by gets only the artifact. A fetch that
    // reports 1.4.2 and not 9.9.9 has therefore taken the version from the signed entry.
    m.version = "9.9.9";
    m.artifacts = {signed_by(a, current)};
    return m;
  }
  void serve_manifest(const std::string& path, const RemoteUpdateManifest& m) {
    routes[path] = LoopbackServer::response(200, "OK", write_manifest_json(m));
  }
  // The result is dereferenced unchecked, so a token passed here must be one that fits in a
  // header.
  UpdateClient client(std::optional<std::string_view> token = std::nullopt) { return *update_http_client(token); }
};

TEST_F(ReleaseService, FetchAndDownloadWithTokenScoping) {
  serve_manifest("/rel/manifest.json", manifest("1.4.2"));
  routes["/rel/wendro"] = LoopbackServer::response(200, "OK", artifact_bytes);
  routes["/other"] = LoopbackServer::response(200, "OK", artifact_bytes);
  auto c = client("secret-token");
  std::string manifest_url = server.url("/rel/manifest.json");
  auto m = fetch_remote_manifest(c, manifest_url, keys);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->version, "1.4.2");
  // The manifest URL is needed again here: it is the base for the relative artifact address and
  // the origin that the token is bound to.
  auto bytes = download_verified_artifact(c, manifest_url, m->artifacts[0]);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  EXPECT_EQ(*bytes, artifact_bytes);

  // The same server under another host name is another origin: no token there.
  VerifiedArtifact elsewhere = m->artifacts[0];
  // Only the address of the verified entry changes. /other serves the same bytes, so size and
  // digest still match and the download succeeds without the token.
  elsewhere.artifact.url = server.url("/other", "localhost");
  ASSERT_TRUE(download_verified_artifact(c, manifest_url, elsewhere));

  auto seen = server.seen();
  // The requests come in the order manifest, artifact, other host. Header names are looked up in
  // lower case.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer secret-token");
  EXPECT_EQ(seen[0].headers["user-agent"], update_user_agent());
  EXPECT_EQ(seen[1].headers["authorization"], "Bearer secret-token");
  EXPECT_EQ(seen[2].headers.count("authorization"), 0u);
}

TEST_F(ReleaseService, RedirectToAnotherOriginDropsTheToken) {
  serve_manifest("/final.json", manifest("1.4.2"));
  // The first address and the redirect target reach the same server under different host names.
  // The token is decided again for the new address, and the fetch still succeeds without it.
  routes["/start.json"] =
      LoopbackServer::response(302, "Found", "", "Location: " + server.url("/final.json", "localhost") + "\r\n");
  ASSERT_TRUE(fetch_remote_manifest(client("secret-token"), server.url("/start.json"), keys));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer secret-token");
  EXPECT_EQ(seen[1].headers.count("authorization"), 0u);
}

TEST_F(ReleaseService, StatusRefusals) {
  // The wording of a 404 depends on the URL. With a version in the file name it means that this
  // release is gone; without one it is reported like any other failed status.
  routes["/rel/manifest-1.4.2.json"] = LoopbackServer::response(404, "Not Found", "");
  routes["/rel/manifest.json"] = LoopbackServer::response(404, "Not Found", "");
  routes["/rel/busy.json"] = LoopbackServer::response(503, "Service Unavailable", "");
  EXPECT_EQ(fetch_remote_manifest(client(), server.url("/rel/manifest-1.4.2.json"), keys).error().to_string(),
            "release v1.4.2 is not published (only the 10 most recent releases stay installable)");
  EXPECT_EQ(fetch_remote_manifest(client(), server.url("/rel/manifest.json"), keys).error().to_string(),
            "manifest fetch from " + server.url("/rel/manifest.json") + " failed: HTTP 404 Not Found");
  EXPECT_EQ(fetch_remote_manifest(client(), server.url("/rel/busy.json"), keys).error().to_string(),
            "manifest fetch from " + server.url("/rel/busy.json") + " failed: HTTP 503 Service Unavailable");
}

TEST_F(ReleaseService, NamedVersionMustMatchTheSignedOne) {
  // The manifest is properly signed, so only the comparison of its 1.4.3 with the 1.4.2 in the URL
  // can refuse it. Without that, a server could hand out a different release than the one asked
  // for.
  serve_manifest("/rel/manifest-1.4.2.json", manifest("1.4.3"));
  std::string url = server.url("/rel/manifest-1.4.2.json");
  EXPECT_EQ(fetch_remote_manifest(client(), url, keys).error().to_string(),
            url + " names release v1.4.2 but its signed version is v1.4.3");
}

TEST_F(ReleaseService, ManifestBodyLimit) {
  // A brace followed by spaces fills the limit of 1048576 bytes without being valid JSON, so the
  // body at the limit still fails, but for its content.
  std::string exact(kManifestLimit, ' ');
  exact[0] = '{';
  routes["/exact"] = LoopbackServer::response(200, "OK", exact);
  routes["/over"] = LoopbackServer::response(200, "OK", exact + " ");
  // The last argument leaves the body length undeclared. The client then notices the excess only
  // while reading, which is why its message cannot give the total of 1048577 bytes.
  routes["/over-undeclared"] = LoopbackServer::response(200, "OK", exact + " ", "", false);
  // Exactly the limit is read (and then refused as a manifest, not for its size).
  auto at_limit = fetch_remote_manifest(client(), server.url("/exact"), keys);
  EXPECT_NE(at_limit.error().chain().front().find("is not a signed Wendro release manifest (first 200 bytes"),
            std::string::npos);
  EXPECT_EQ(fetch_remote_manifest(client(), server.url("/over"), keys).error().to_string(),
            "reading manifest body from " + server.url("/over") + ": response body of 1048577 bytes exceeds the 1048576-byte limit");
  EXPECT_EQ(fetch_remote_manifest(client(), server.url("/over-undeclared"), keys).error().to_string(),
            "reading manifest body from " + server.url("/over-undeclared") + ": response body exceeds the 1048576-byte limit");
}

TEST_F(ReleaseService, HtmlPageIsNotAManifest) {
  routes["/page"] = LoopbackServer::response(200, "OK", "<html>\n<body>Maintenance</body></html>");
  auto r = fetch_remote_manifest(client(), server.url("/page"), keys);
  ASSERT_FALSE(r);
  // The excerpt shows the line break of the page as a backslash and an n, which keeps the message
  // on one line. Only the first link of the error chain is compared.
  EXPECT_EQ(r.error().chain().front(), server.url("/page") +
                                           " is not a signed Wendro release manifest (first 200 bytes: \"<html>\\n<body>"
                                           "Maintenance</body></html>\")");
}

TEST_F(ReleaseService, UnsignedManifestIsRefused) {
  RemoteUpdateManifest m = manifest("1.4.2");
  // The manifest stays well-formed and merely loses its signatures. This refusal has no excerpt of
  // the body, unlike the one for an HTML page.
  m.artifacts[0].signatures.clear();
  serve_manifest("/m.json", m);
  EXPECT_EQ(fetch_remote_manifest(client(), server.url("/m.json"), keys).error().chain().front(),
            server.url("/m.json") + " is not a signed Wendro release manifest");
}

TEST_F(ReleaseService, DownloadChecksSizeAndDigest) {
  serve_manifest("/m.json", manifest("1.4.2"));
  auto m = *fetch_remote_manifest(client(), server.url("/m.json"), keys);
  std::string flipped = artifact_bytes;
  // Flipping the lowest bit keeps the length at 13, so the size check passes and only the digest
  // can tell the difference.
  flipped[0] ^= 1;
  struct Case {
    std::string body, error;
  } cases[] = {
      {artifact_bytes + "x", "wendro is larger than its signed size of 13 bytes - refusing"},
      {artifact_bytes.substr(1), "wendro is 12 bytes, not its signed size of 13 bytes"},
      {flipped, "sha256 mismatch for wendro (signed " + m.artifacts[0].artifact.sha256 + ", got "},
  };
  for (const auto& c : cases) {
    routes["/wendro"] = LoopbackServer::response(200, "OK", c.body);
    auto r = download_verified_artifact(client(), server.url("/m.json"), m.artifacts[0]);
    ASSERT_FALSE(r);
    // Only the start is compared, because the digest case leaves open the computed value that
    // follows "got".
    EXPECT_EQ(r.error().to_string().substr(0, c.error.size()), c.error);
  }
  // The body is empty here, yet the error names the status: a failed status is reported before the
  // size is compared.
  routes["/wendro"] = LoopbackServer::response(500, "Internal Server Error", "");
  EXPECT_EQ(download_verified_artifact(client(), server.url("/m.json"), m.artifacts[0]).error().to_string(),
            "artifact fetch from " + server.url("/wendro") + " failed: HTTP 500 Internal Server Error");
}

TEST_F(ReleaseService, ProgressReportsAboutEveryMegabyte) {
  // The bytes must change before manifest() is called, or the signed size would still be 13.
  artifact_bytes.assign(2500000, 'z');
  serve_manifest("/m.json", manifest("1.4.2"));
  routes["/wendro"] = LoopbackServer::response(200, "OK", artifact_bytes);
  auto m = *fetch_remote_manifest(client(), server.url("/m.json"), keys);
  std::vector<std::uint64_t> reports;
  auto r = download_verified_artifact(client(), server.url("/m.json"), m.artifacts[0],
                                      [&](std::uint64_t got, std::uint64_t size) {
                                        EXPECT_EQ(size, 2500000u);
                                        reports.push_back(got);
                                      });
  ASSERT_TRUE(r) << r.error().to_string();
  // One report follows each full million, at 1000000 and 2000000, and a last one comes at the end
  // with 2500000.
  ASSERT_EQ(reports.size(), 3u);
  // Data arrives in pieces of varying size, so the first report may come somewhat after the mark;
  // the test leaves it 100000 bytes of room.
  EXPECT_GE(reports[0], 1000000u);
  EXPECT_LT(reports[0], 1100000u);
  EXPECT_GE(reports[1], 2000000u);
  EXPECT_EQ(reports[2], 2500000u);
}

TEST_F(ReleaseService, RedirectRule) {
  // /<name>0 -> /<name>1 -> ... -> /<name><hops>, which serves the manifest.
  auto chain = [&](const std::string& name, int hops) {
    // The Location has only a path, so the client must resolve it against the current URL. With
    // ten hops, /ten0 to /ten9 redirect and /ten10 serves the manifest.
    for (int i = 0; i < hops; ++i)
      routes["/" + name + std::to_string(i)] =
          LoopbackServer::response(302, "Found", "", "Location: /" + name + std::to_string(i + 1) + "\r\n");
    serve_manifest("/" + name + std::to_string(hops), manifest("1.4.2"));
  };
  // Ten redirects are the most that are followed; the eleventh ends the fetch with an error that
  // names the first URL.
  chain("ten", 10);
  chain("eleven", 11);
  EXPECT_TRUE(fetch_remote_manifest(client(), server.url("/ten0"), keys));
  auto eleven = fetch_remote_manifest(client(), server.url("/eleven0"), keys);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().to_string(), "fetching manifest from " + server.url("/eleven0") + ": more than 10 redirects");

  // The https rule covers redirect targets too, so a server cannot lead the client from an allowed
  // address to a plain http one.
  routes["/away"] = LoopbackServer::response(302, "Found", "", "Location: http://10.0.0.1/m.json\r\n");
  EXPECT_EQ(fetch_remote_manifest(client(), server.url("/away"), keys).error().to_string(),
            "fetching manifest from " + server.url("/away") +
                ": refusing plain-http update URL http://10.0.0.1/m.json: use https (plain http is allowed only for a "
                "loopback host)");
}

}  // namespace
}  // namespace wendro::update
