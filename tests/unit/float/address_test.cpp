// Page addresses: parsing and encoding, and the health address.
#include "address.h"

#include <gtest/gtest.h>

#include <optional>

using namespace korvi;

TEST(HealthUrl, Table) {
  struct Case {
    const char *page;
    const char *health;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/app/float?mode=compact", "http://127.0.0.1:8080/time-tracker/api/health"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/time-tracker/api/health"},
      {"https://user:pw@localhost:9/x?y#frag", "https://user:pw@localhost:9/time-tracker/api/health#frag"},
      {"http://[::1]:7000/time-tracker/float", "http://[::1]:7000/time-tracker/api/health"},
      {"http://h/p?", "http://h/time-tracker/api/health"},
      {"http://h/a?b?c#d?e", "http://h/time-tracker/api/health#d?e"},
      {"HTTP://Host.Example/A", "HTTP://Host.Example/time-tracker/api/health"},
      {"about:blank", "about:/time-tracker/api/health"},
  };
  for (const auto &c : cases) {
    const auto url = parseUrl(c.page);
    ASSERT_TRUE(url) << c.page;
    EXPECT_EQ(url->text, c.page);
    EXPECT_EQ(healthUrlOf(*url).text, c.health) << c.page;
  }
}

TEST(ParseUrl, RefusesOnlyWhatHasNoSchemeOrNoHost) {
  for (const char *text :
       {"", "   ", "/time-tracker/float", "127.0.0.1:8080/x", "ht tp://h/", "http:foo", "http:/foo",
        "http://", "http:///x", "https://:8080/", "http://h x/", "http://host:80a/", "http://[::1/",
        "http://h:1:2/", "http://h<x>/", "http://\xFF\xFE/"})
    EXPECT_FALSE(parseUrl(text)) << text;
}

TEST(ParseUrl, EncodesWhatABrowserAcceptsAsThePlatformParserDoes) {
  struct Case {
    const char *given;
    const char *encoded;
  };
  const Case cases[] = {
      // Valid addresses stay exactly as they are, letter case included.
      {"http://127.0.0.1:8080/time-tracker/float?mode=compact",
       "http://127.0.0.1:8080/time-tracker/float?mode=compact"},
      {"HTTP://Host.Example/A?b=%41#c", "HTTP://Host.Example/A?b=%41#c"},
      {"about:blank", "about:blank"},
      {"file:///tmp/x", "file:///tmp/x"},
      // Non-ASCII paths, queries and fragments, as UTF-8.
      {"http://127.0.0.1:8080/工时?项目=甲#段",
       "http://127.0.0.1:8080/%E5%B7%A5%E6%97%B6?%E9%A1%B9%E7%9B%AE=%E7%94%B2#%E6%AE%B5"},
      // Characters an address may not hold, and a '%' that starts no escape.
      {"http://h/a b\"c<d>e^f`g{h|i}j\\k", "http://h/a%20b%22c%3Cd%3Ee%5Ef%60g%7Bh%7Ci%7Dj%5Ck"},
      {"http://h/%zz/%4", "http://h/%25zz/%254"},
      {"http://h/[x]?q=[y]#a#b", "http://h/%5Bx%5D?q=%5By%5D#a%23b"},
      {"http://a@b@c/", "http://a%40b@c/"},
      // Blanks around, tabs and line breaks inside.
      {"  http://h/x\n\ty \r\n", "http://h/xy"},
      // Host names to their IDNA form, after the browsers' case mapping; ASCII hosts untouched.
      {"http://例子.测试:9000/", "http://xn--fsqu00a.xn--0zwm56d:9000/"},
      {"https://BÜCHER.de/", "https://xn--bcher-kva.de/"},
      {"http://münchen。de/", "http://xn--mnchen-3ya.de/"},
      {"http://[::1]:7000/x", "http://[::1]:7000/x"},
  };
  for (const auto &c : cases) {
    const auto url = parseUrl(c.given);
    ASSERT_TRUE(url) << c.given;
    EXPECT_EQ(url->text, c.encoded) << c.given;
    // What it encodes is an address already: a second pass changes nothing.
    EXPECT_EQ(parseUrl(url->text)->text, url->text) << c.given;
  }
}

TEST(ParseUrl, TheHealthAddressOfAnEncodedPageIsEncodedToo) {
  EXPECT_EQ(healthUrlOf(*parseUrl("http://例子:8080/工时?a=b#段")).text,
            "http://xn--fsqu00a:8080/time-tracker/api/health#%E6%AE%B5");
}

TEST(ParseUrl, EqualityIsTheWholeText) {
  EXPECT_EQ(*parseUrl("http://a/x"), *parseUrl("http://a/x"));
  EXPECT_FALSE(*parseUrl("http://a/x") == *parseUrl("http://a/x?"));
  EXPECT_FALSE(*parseUrl("http://a/x") == *parseUrl("http://A/x"));
}

TEST(Origin, SchemeHostAndPortAsTheEnginesCompareThem) {
  struct Case {
    const char *address;
    std::optional<Origin> origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/time-tracker/float?x=1#f", Origin{"http", "127.0.0.1", 8080}},
      {"HTTP://LocalHost:8080/", Origin{"http", "localhost", 8080}}, // case does not tell origins apart
      {"http://user:pw@127.0.0.1:8080/", Origin{"http", "127.0.0.1", 8080}},
      {"http://127.0.0.1/", Origin{"http", "127.0.0.1", 80}}, // the scheme's own port
      {"http://127.0.0.1:/", Origin{"http", "127.0.0.1", 80}},
      {"https://127.0.0.1/", Origin{"https", "127.0.0.1", 443}},
      {"wss://h/", Origin{"wss", "h", 443}},
      {"http://[::1]:7000/x", Origin{"http", "::1", 7000}},
      {"http://[::1]/x", Origin{"http", "::1", 80}},
      {"http://例子.测试:9000/", Origin{"http", "xn--fsqu00a.xn--0zwm56d", 9000}},
      {"file:///home/u/page.html", Origin{"file", "", 0}},
      {"about:blank", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"http://h:65536/", std::nullopt},
      {"http://h:99999999999999999999/", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(originOf(*parseUrl(c.address)), c.origin) << c.address;
  // An engine's parts: a port of 0 is the scheme's own, an IP literal may come in brackets.
  EXPECT_EQ(makeOrigin("HTTPS", "[::1]", 0), (Origin{"https", "::1", 443}));
  EXPECT_EQ(makeOrigin("http", "127.0.0.1", 8080), *originOf(*parseUrl("http://127.0.0.1:8080/")));
}
