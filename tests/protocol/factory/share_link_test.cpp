// Share links written and read back, each refusal in the order the reader checks, and share
// credentials split into share and secret; neither the invite code nor the secret is printed.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "protocol/factory/share_link.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro {
namespace {

// This and the identity are std::string, not character pointers, so that expressions such as
// `"wfs1." + kShare` concatenate. The id is in the lower-case hyphenated form that the writer
// gives back, which lets the expected texts contain it unchanged.
const std::string kShare = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// Parentheses matter here: they ask for 64 copies of the character, while braces would make a
// string of two characters. An identity is 64 hex digits, and the refusals below try 63 digits and
// the non-hex `g`.
const std::string kIdentity(64, 'a');

// The query goes in as it stands, without escaping, so a test can pass broken escapes and must
// encode by itself whatever needs it.
std::string link(std::string_view query) { return "wendro://factory-share?" + std::string(query); }

// A link that reads well, with `extra` appended after its pairs. Because a later pair overrides an
// earlier one of the same key, `good("&v=2")` is a link of version 2 that is otherwise valid.
// `extra` must begin with `&`, or it would run into the address.
std::string good(std::string_view extra = "") {
  return link(fmt::format("v=1&share={}&id={}&code=c0de&addr=h:1{}", kShare, kIdentity, extra));
}

// An empty result means that the link was accepted, so a case that expects "" is one that must
// read.
std::string refusal(std::string_view text) {
  auto r = parse_share_link(text);
  return r ? std::string() : r.error().message();
}

TEST(ShareLink, WrittenAndReadBack) {
  ShareLinkInfo info{Uuid::parse(kShare).value(), kIdentity, "Ann & Bo = Zoë", "c o+de", {"10.0.0.1:9178", "[::1]:9"},
                     std::nullopt, std::nullopt};
  const std::string text = share_link_text(info);
  // A space is written as `%20` and a plus as `%2B`, since the reader turns a bare `+` into a
  // space. The `ë` takes two escapes, one for each of its UTF-8 bytes. Each address gets an `addr`
  // pair of its own, in order, and the unset tunnel and relay write no pair at all.
  EXPECT_EQ(text, link(fmt::format("v=1&share={}&id={}&name=Ann%20%26%20Bo%20%3D%20Zo%C3%AB&code=c%20o%2Bde&"
                                   "addr=10.0.0.1%3A9178&addr=%5B%3A%3A1%5D%3A9",
                                   kShare, kIdentity)));
  // Blanks and line ends around a pasted link are dropped before it is read.
  auto back = parse_share_link("  " + text + "\n");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, info);

  info.tunnel_endpoint = "ep";
  info.relay = "https://relay";
  // With a tunnel set, the link may go without addresses; without one, the reader would refuse it.
  info.addresses.clear();
  back = parse_share_link(share_link_text(info));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, info);
}

TEST(ShareLink, ReadingRules) {
  // The bad `share=x` comes before a good share and before the broken escape in `z=%4`. The
  // refusal names the share, so the later good pair does not rescue it and the broken escape is
  // not what gets reported.
  auto r = parse_share_link(link(fmt::format("v=1&&id={}&code=%41+b&share=x&share={}&addr=&addr=h&tunnel=&relay=&z=%4",
                                             std::string(64, 'F'), kShare)));
  EXPECT_EQ(r.error().message(), "malformed share id");  // a malformed value stops at once
  r = parse_share_link(link(fmt::format("v=1&id={}&code=%41+b&share={}&share={}&addr=&addr=h&tunnel=&relay=&x",
                                        std::string(64, 'F'), "00000000-0000-4000-8000-000000000000", kShare)));
  ASSERT_TRUE(r) << r.error().message();
  // Upper-case digits in the link come back in lower case. The `substr(0, 0)` part is empty, so
  // the comparison is with 64 times `f`.
  EXPECT_EQ(r->node_identity, kIdentity.substr(0, 0) + std::string(64, 'f'));
  EXPECT_EQ(r->invite_code, "A b");
  EXPECT_EQ(r->share_id.to_string(), kShare);  // the later pair decides
  // The empty `addr=` adds no entry. In the same way, the empty `tunnel=` and `relay=` count as
  // not given.
  EXPECT_EQ(r->addresses, std::vector<std::string>{"h"});
  EXPECT_FALSE(r->tunnel_endpoint || r->relay);
  EXPECT_EQ(r->label, "");
  EXPECT_EQ(parse_share_link(good("&code=%20x%20"))->invite_code, " x ");  // kept untrimmed
}

TEST(ShareLink, Refusals) {
  // Here the text is an owning string, because most rows are built by calls whose results would be
  // gone before the loop reads them.
  struct Case {
    std::string text;
    const char* refusal;
  };
  // An escape must be complete, must use hex digits and must decode to valid UTF-8, which `%FF`
  // does not, and this holds for the unrelated key `other` too. A link without `v` gets the same
  // refusal as one with `v=2`. A code of blanks alone, `+%20`, counts as no code. The row that
  // expects "" shows that a tunnel alone is enough to reach the node.
  const Case cases[] = {
      {"https://x/?v=1", "not a factory share link (wendro://factory-share?...)"},
      {good("&name=%4"), "malformed 'name' in the link"},
      {good("&name=%zz"), "malformed 'name' in the link"},
      {good("&other=%FF"), "malformed 'other' in the link"},
      {good("&v=2"), "this share link needs a newer Wendro"},
      {link(fmt::format("share={}&id={}&code=c&addr=h", kShare, kIdentity)), "this share link needs a newer Wendro"},
      {link(fmt::format("v=1&share={}&code=c&addr=h", kShare)), "the link names no node identity"},
      {good("&id=" + std::string(63, 'a')), "the link's node identity is malformed"},
      {good("&id=" + std::string(64, 'g')), "the link's node identity is malformed"},
      {good("&code="), "the link carries no invite code"},
      {good("&code=+%20"), "the link carries no invite code"},
      {link(fmt::format("v=1&share={}&id={}&code=c&addr=", kShare, kIdentity)),
       "the link names no address to reach the sharing node"},
      {link(fmt::format("v=1&share={}&id={}&code=c&tunnel=ep", kShare, kIdentity)), ""},
      {link(fmt::format("v=1&id={}&code=c&addr=h", kIdentity)), "the link names no share"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.refusal) << c.text;
}

TEST(ShareCredential, Form) {
  const ShareCredential credential{Uuid::parse(kShare).value(), std::string(64, 'e')};
  const std::string text = share_credential_text(credential);
  EXPECT_EQ(text, "wfs1." + kShare + "." + std::string(64, 'e'));
  EXPECT_EQ(parse_share_credential(text), credential);
  // The secret is everything after the second dot, so it may contain dots itself.
  EXPECT_EQ(parse_share_credential("wfs1." + kShare + ".s.t")->secret, "s.t");
  for (const std::string& bad : std::vector<std::string>{"wfs1.", "wfs1." + kShare + ".", "wfs1.not-a-uuid.ab", "wfs2." + kShare + ".ab",
                                "wfs1." + kShare})
    EXPECT_FALSE(parse_share_credential(bad)) << bad;

  const std::string shown = rec::debug(credential);
  // The share id contains no run of four `e`, so a match could only come from the secret. The next
  // check makes sure that the field is still shown, marked as redacted, and not just left out.
  EXPECT_EQ(shown.find("eeee"), std::string::npos) << shown;
  EXPECT_NE(shown.find("secret: <redacted>"), std::string::npos) << shown;
  ShareLinkInfo info{credential.share_id, kIdentity, "", "c0de", {"h"}, std::nullopt, std::nullopt};
  EXPECT_EQ(rec::debug(info).find("c0de"), std::string::npos);
}

}  // namespace
}  // namespace wendro
