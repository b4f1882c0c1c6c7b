// JSON document model: the forgiving reader, the compact writer, adding and lookups.
#include "mrvJSON.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// One row of the reader's table. Count and text are checked for failed reads too, because the
// reader keeps what it had completed: "[1,,2]" fails, yet leaves one member and the text "[1]".
struct ReadCase {
  // Also becomes the test's name, so two rows must still differ once their punctuation and blanks
  // have turned into underscores.
  const char *what;
  std::string input;
  bool ok;          // whole top-level value read
  int count;        // members of the document afterwards
  std::string text; // Text() afterwards
};

class JSONRead : public testing::TestWithParam<ReadCase> {};

// Each row gets a fresh document, so nothing left by one input can influence the next.
TEST_P(JSONRead, ReadsAsTheForgivingRulesSay) {
  const ReadCase &c = GetParam();
  TmrvJSON doc;
  EXPECT_EQ(doc.Read(c.input), c.ok);
  EXPECT_EQ(doc.Count(), c.count);
  EXPECT_EQ(doc.Text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JSONRead,
    testing::Values(
        ReadCase{"empty text", "", false, 0, "{}"},
        ReadCase{"not JSON", "hello world", false, 0, "{}"},
        ReadCase{"array after blanks is not seen", "  [1,2]", false, 0, "{}"},
        ReadCase{"array", "[1,2]", true, 2, "[1,2]"},
        ReadCase{"object after blanks", " \t\r\n{\"a\":1}", true, 1, "{\"a\":1}"},
        ReadCase{"members apart by blanks alone", "{\"a\":1 \"b\":\"x\"}", true, 2,
                 "{\"a\":1,\"b\":\"x\"}"},
        ReadCase{"trailing comma in object", "{\"a\":1,}", true, 1, "{\"a\":1}"},
        ReadCase{"trailing comma in array", "[1,2,]", true, 2, "[1,2]"},
        ReadCase{"array that begins with a comma", "[,1]", false, 0, "[]"},
        ReadCase{"two commas in an array", "[1,,2]", false, 1, "[1]"},
        ReadCase{"object that begins with a comma", "{,\"a\":1}", false, 0, "{}"},
        ReadCase{"escaped quote kept as written", "{\"a\":\"x\\\"y\"}", true, 1,
                 "{\"a\":\"x\\\"y\"}"},
        ReadCase{"escaped backslash then quote and comma", "{\"s\":\"a\\\\\",\"t\":1}", true, 2,
                 "{\"s\":\"a\\\\\",\"t\":1}"},
        ReadCase{"escaped backslash then quote and blank", "{\"s\":\"a\\\\\" \"t\":1}", true, 2,
                 "{\"s\":\"a\\\\\",\"t\":1}"},
        ReadCase{"unicode escape kept", "{\"u\":\"\\u00E9\\uD83D\\uDE00\"}", true, 1,
                 "{\"u\":\"\\u00E9\\uD83D\\uDE00\"}"},
        ReadCase{"short unicode escape", "{\"u\":\"\\u00\"}", false, 0, "{}"},
        ReadCase{"unterminated string", "{\"a\":\"abc", false, 0, "{}"},
        ReadCase{"literals in capitals", "{\"a\":TRUE,\"b\":False,\"c\":NULL}", true, 3,
                 "{\"a\":true,\"b\":false,\"c\":null}"},
        ReadCase{"truncated literal", "{\"a\":tru}", false, 0, "{}"},
        ReadCase{"literal followed by a letter", "{\"a\":nullx}", false, 1, "{\"a\":null}"},
        ReadCase{"number with bare dot", "{\"a\":1.,\"b\":2}", false, 0, "{}"},
        ReadCase{"number with bare exponent", "{\"a\":1e}", false, 0, "{}"},
        ReadCase{"lone minus", "{\"a\":-}", false, 0, "{}"},
        ReadCase{"numbers kept as source text", "{\"a\":+1,\"b\":007,\"c\":-1.50E+03}", true, 3,
                 "{\"a\":+1,\"b\":007,\"c\":-1.50E+03}"},
        ReadCase{"comment to end of line", "{\"a\":1, # a \"note\" : [\n \"b\":2}", true, 2,
                 "{\"a\":1,\"b\":2}"},
        ReadCase{"comment at the end", "{\"a\":1 # no line feed", false, 1, "{\"a\":1}"},
        ReadCase{"vertical tab is no blank", "{\v}", false, 0, "{}"},
        ReadCase{"text after the value ignored", "{\"a\":1} trailing", true, 1, "{\"a\":1}"},
        ReadCase{"missing colon", "{\"a\" 1}", false, 0, "{}"},
        ReadCase{"partial document kept", "{\"a\":1,\"b\":{\"c\":2,\"d\":", false, 2,
                 "{\"a\":1,\"b\":{\"c\":2}}"},
        ReadCase{"empty name of an array member", "{\"\":[1]}", true, 1, "{\"\":[1]}"},
        ReadCase{"blanks and comments around the colon",
                 "{\"a\" \t: # c \"q\"\n \"x\" , \"b\"\n:\n[1 ,\r\n2], \"c\"#\n:#\n-1.5}", true, 3,
                 "{\"a\":\"x\",\"b\":[1,2],\"c\":-1.5}"},
        ReadCase{"names with escapes kept as written", "{\"a\\\"b\":1,\"a\\\\\":2,\"\\u0041\":3}",
                 true, 3, "{\"a\\\"b\":1,\"a\\\\\":2,\"\\u0041\":3}"},
        ReadCase{"array document of every kind", "[{\"a\":1},[2,[]],\"s\",null,true,{}]", true, 6,
                 "[{\"a\":1},[2,[]],\"s\",null,true,{}]"}),
    [](const testing::TestParamInfo<ReadCase> &info) {
      std::string name;
      for (const char *p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// The input is already in the writer's compact form, so reading and writing must give back the
// same characters. The 20-digit number would lose digits as a double and exceeds a signed 64-bit
// integer; it survives because numbers are kept as text.
TEST(JSON, NestedDocumentOfEveryKindRoundTrips) {
  const std::string text =
      "{\"type\":\"ticker\",\"n\":[0,-1,2.5,-3.25e-7,4E+20,12345678901234567890],"
      "\"o\":{\"s\":\"a\\\"b\\\\c\\/\\u00E9\\n\",\"t\":true,\"f\":false,\"z\":null,"
      "\"e\":{},\"l\":[],\"deep\":[[[{\"x\":[{}]}]]]},"
      "\"mixed\":[{\"id\":\"1\",\"p\":[\"buy\",\"1.0\",\"0.5\"]},null,false,\"\",[[]]],"
      "\"\":\"empty name\",\"last\":\"\"}";
  TmrvJSON doc;
  ASSERT_TRUE(doc.Read(text));
  EXPECT_EQ(doc.Text(), text);
  EXPECT_EQ(doc.Count(), 6);

  const ImrvObjectJSON o = doc.Node("o");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->JSONType(), mrvJSONObject);
  // A string's value comes without its outer quotes but with its escapes still as written.
  EXPECT_EQ(o->Node("s")->Value(), "a\\\"b\\\\c\\/\\u00E9\\n");
  EXPECT_EQ(o->Node("t")->JSONType(), mrvJSONBoolean);
  EXPECT_EQ(o->Node("z")->JSONType(), mrvJSONNull);
  // A null that was read has the value "null"; one added through AddPair has an empty value, as a
  // later test shows.
  EXPECT_EQ(o->Node("z")->Value(), "null");
  // The value of a container is its whole content written out as JSON.
  EXPECT_EQ(o->Node("deep")->Value(), "[[[{\"x\":[{}]}]]]");
  const ImrvObjectJSON n = doc.Node("n");
  EXPECT_EQ(n->JSONType(), mrvJSONList);
  EXPECT_EQ(n->Count(), 6);
  EXPECT_EQ(n->Item(3)->Value(), "-3.25e-7");
  EXPECT_EQ(n->Item(3)->JSONType(), mrvJSONNumber);
  EXPECT_EQ(doc.Node("mixed")->Item(0)->Node("p")->Item(1)->Value(), "1.0");
}

// The reader accepts MaxJSONDepth levels and refuses the next one with a plain false, however long
// the input is.
TEST(JSON, DeepNestingFailsCleanly) {
  TmrvJSON doc;
  EXPECT_FALSE(doc.Read(std::string(100000, '[')));
  EXPECT_EQ(doc.Count(), 1); // the levels that were accepted stay, empty
  // The writer closes each level that was accepted, so even the broken input comes out as balanced
  // brackets.
  EXPECT_EQ(doc.Text(), std::string(MaxJSONDepth, '[') + std::string(MaxJSONDepth, ']'));

  std::string objects;
  for (int i = 0; i < 100000; ++i)
    objects += "{\"a\":";
  // The limit holds for nested objects just as for lists.
  EXPECT_FALSE(doc.Read(objects));

  // Tests both sides of the limit: exactly MaxJSONDepth levels are read in full, and one more pair
  // of brackets around them fails. The document has just been through two failed reads, which must
  // not count against it.
  const std::string deepest = std::string(MaxJSONDepth, '[') + std::string(MaxJSONDepth, ']');
  EXPECT_TRUE(doc.Read(deepest));
  EXPECT_EQ(doc.Text(), deepest);
  EXPECT_FALSE(doc.Read("[" + deepest + "]"));
}

TEST(JSON, LookupsAreExactAndNeverRaiseForAbsentMembers) {
  TmrvJSON doc;
  // Both members called "price" are kept. Lookup by name finds the first, while positions count
  // both, which puts product_id at index 2.
  doc.Read("{\"price\":\"50000.01\",\"price\":\"2\",\"product_id\":\"BTC-USD\",\"s\":\"x\"}");
  ASSERT_TRUE(doc.Node("price"));
  EXPECT_EQ(doc.Node("price")->Value(), "50000.01"); // the first of that name
  EXPECT_FALSE(doc.Node("Price"));
  EXPECT_FALSE(doc.Node("pric"));
  // Four members occupy 0 to 3. An index past the end gives null, whereas a negative one raises an
  // error.
  EXPECT_FALSE(doc.Item(4));
  EXPECT_EQ(doc.Item(2)->Name(), "product_id");
  EXPECT_THROW(doc.Item(-1), TmrvJSONListError);

  // A lookup below a scalar finds nothing and leaves the scalar as it was.
  const ImrvObjectJSON s = doc.Node("s");
  EXPECT_FALSE(s->Node("x"));
  EXPECT_FALSE(s->Item(0));
  EXPECT_EQ(s->Count(), 0);
  EXPECT_FALSE(s->ChildJSON());
  EXPECT_EQ(s->JSONType(), mrvJSONString);
  EXPECT_THROW(s->Item(-1), TmrvJSONListError);

  // JSONObject itself does turn a scalar into an object member.
  s->JSONObject()->AddPair("k", "v");
  EXPECT_EQ(s->JSONType(), mrvJSONObject);
  EXPECT_EQ(s->Value(), "{\"k\":\"v\"}");
}

TEST(JSON, MemberHelpersGiveTheValueOrNothing) {
  TmrvJSON doc;
  doc.Read(R"({"id":"a\u003eb","n":12.50,"ok":true,"none":null,"o":{"s":"x\ny"}})");
  const ImrvObjectJSON o = doc.Node("o");
  struct TCase {
    std::string Name, Member, Text;
  } cases[] = {
      {"id", "a\\u003eb", "a>b"}, // the kept text, and the decoded one
      {"n", "12.50", "12.50"},    {"ok", "true", "true"}, {"none", "null", ""}, {"absent", "", ""},
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(JSONMember(doc, c.Name), c.Member) << c.Name;
    EXPECT_EQ(JSONText(doc.Node(c.Name)), c.Text) << c.Name;
  }
  EXPECT_EQ(JSONMember(o, "s"), "x\\ny");
  // The two characters \n in the kept text become one real line feed.
  EXPECT_EQ(JSONMemberText(o, "s"), "x\ny");
  // Below an absent object, or below a scalar, there is nothing.
  EXPECT_EQ(JSONMember(ImrvObjectJSON(), "s"), "");
  EXPECT_EQ(JSONMemberText(ImrvObjectJSON(), "s"), "");
  EXPECT_EQ(JSONMember(doc.Node("id"), "s"), "");
}

TEST(JSON, HeldMemberOutlivesClearAndRead) {
  TmrvJSON doc;
  doc.Read("{\"price\":\"1.5\",\"o\":{\"a\":[1,2]}}");
  // Handles share ownership of their member. The nested list survives too, although its parent "o"
  // is not held, and the new "price" is a separate member that leaves the held one at 1.5.
  const ImrvObjectJSON price = doc.Node("price");
  const ImrvObjectJSON inner = doc.Node("o")->Node("a");
  doc.Clear();
  EXPECT_EQ(doc.Count(), 0);
  doc.Read("{\"price\":\"2.5\"}");
  EXPECT_EQ(price->Value(), "1.5");
  EXPECT_EQ(inner->Value(), "[1,2]");
  EXPECT_EQ(doc.Node("price")->Value(), "2.5");
}

TEST(JSON, ReusedDocumentHoldsOnlyTheLastMessage) {
  // One document read again and again, as the feed does, with members of other kinds and
  // quoting each time: nothing of an earlier message may show through.
  TmrvJSON doc;
  // Fills the document with a number, an object and text that is written without quotes, so that
  // leftover kinds or quoting would show in the read that follows.
  doc.AddPair("n", 5);
  doc.AddObject("o", "{\"k\":1}");
  doc.AddPair("raw", "[1]");
  doc.Clear();
  // The string "[2]" looks like a list but was read with quotes and must be written with them,
  // unlike the "[1]" added before.
  ASSERT_TRUE(doc.Read("{\"x\":\"[2]\",\"y\":\"z\",\"w\":[3]}"));
  EXPECT_EQ(doc.Text(), "{\"x\":\"[2]\",\"y\":\"z\",\"w\":[3]}");
  EXPECT_EQ(doc.Node("y")->Count(), 0);
  for (int i = 0; i < 3; ++i) {
    const std::string text = "{\"type\":\"ticker\",\"price\":\"" + std::to_string(i) +
                             "\",\"l\":[" + std::to_string(i) + "]}";
    ASSERT_TRUE(doc.Read(text));
    EXPECT_EQ(doc.Text(), text);
  }
  // Switches from object to array: the top-level brackets must follow the new text and not the
  // previous message.
  ASSERT_TRUE(doc.Read("[true]"));
  EXPECT_EQ(doc.Text(), "[true]");
}

// A document made per message leaves its emptied store to the next new document of its thread,
// unless a caller still holds one of its members: then the store lives on with that member.
TEST(JSON, NewDocumentsTakeOverOnlyStoresNoOneHolds) {
  ImrvObjectJSON held;
  ImrvObjectJSON nested;
  {
    TmrvJSON first;
    first.Read("{\"price\":\"1.5\",\"o\":{\"a\":[1,2]}}");
    held = first.Node("price");
    nested = first.Node("o")->Node("a");
  }
  const char *const texts[] = {
      "{\"price\":\"2.5\"}", "[1,{\"a\":\"b\"}]", "{}",
      "{\"o\":{\"b\":\"c\",\"d\":[1]},\"s\":\"a longer string value than any before\"}"};
  std::vector<std::pair<ImrvObjectJSON, std::string>> kept; // one member held of every other
  for (int round = 0; round < 8; ++round) {
    const std::string text = texts[round % 4];
    TmrvJSON next;
    ASSERT_TRUE(next.Read(text));
    EXPECT_EQ(next.Text(), text);
    if (const ImrvObjectJSON o = next.Node("o")) {
      EXPECT_EQ(o->Node("b")->Value(), "c");
    }
    if (round % 2 == 0 && next.Count() > 0)
      kept.emplace_back(next.Item(0), next.Item(0)->Value());
  }
  EXPECT_EQ(held->Value(), "1.5");
  EXPECT_EQ(nested->Value(), "[1,2]");
  for (const auto &[member, value] : kept)
    EXPECT_EQ(member->Value(), value);
  // A thread that ends with a store left over gives it back.
  std::string seen;
  std::thread([&]() {
    TmrvJSON doc;
    doc.Read("{\"k\":\"v\"}");
    seen = doc.Node("k")->Value();
  }).join();
  EXPECT_EQ(seen, "v");
}

TEST(JSON, ArrayMemberValueIsWrittenAsArray) {
  TmrvJSON doc;
  doc.Read("{\"l\":[1,{\"a\":\"b\"}]}");
  const ImrvObjectJSON l = doc.Node("l");
  // Must come before Value is called, since writing the value is what marks the child as an array;
  // in the other order this check would fail.
  EXPECT_FALSE(l->ChildJSON()->IsArray()); // reading does not mark the child
  EXPECT_EQ(l->Value(), "[1,{\"a\":\"b\"}]");
  EXPECT_TRUE(l->ChildJSON()->IsArray());
  EXPECT_EQ(l->Item(1)->Value(), "{\"a\":\"b\"}");
}

// What is passed to AddPair and the exact characters expected after the colon.
struct AddCase {
  const char *value;
  const char *written;
};

TEST(JSON, AddPairTextIsQuotedUnlessItIsJSONOrQuoted) {
  // Text that begins with a bracket or brace, or already has quotes, goes out unchanged. The blank
  // in " [x" comes before the bracket, so that text is quoted. "50000.10" is quoted as well,
  // because it was passed as text. The kind is string in all of these cases, even where the output
  // is a list or an object.
  const AddCase cases[] = {
      {"plain", "\"plain\""}, {"[1,2]", "[1,2]"}, {"{\"a\":1}", "{\"a\":1}"},   {"\"q\"", "\"q\""},
      {"", "\"\""},           {" [x", "\" [x\""}, {"50000.10", "\"50000.10\""},
  };
  for (const AddCase &c : cases) {
    TmrvJSON doc;
    const ImrvObjectJSON m = doc.AddPair("v", c.value);
    EXPECT_EQ(m->JSONType(), mrvJSONString) << c.value;
    EXPECT_EQ(doc.Text(), std::string("{\"v\":") + c.written + "}") << c.value;
  }
}

TEST(JSON, AddingEveryKindWritesCompactJSON) {
  TmrvJSON doc;
  doc.AddPair("size", "0.0100000000");
  doc.AddPair("i", 42);
  // This is 2 to the power of 53 plus 1, the smallest positive integer a double cannot hold, so a
  // detour through double would change its last digit.
  doc.AddPair("big", std::int64_t{9007199254740993});
  doc.AddPair("neg", -7);
  doc.AddPair("yes", true);
  doc.AddPair("no", false);
  doc.AddPair("nothing");
  // The text is parsed and not copied, which is why its blanks are missing from the output.
  doc.AddObject("o", "{ \"a\" : [1, 2] }");
  doc.AddArray("l", "[\"x\", {}]");
  EXPECT_EQ(doc.Text(), "{\"size\":\"0.0100000000\",\"i\":42,\"big\":9007199254740993,"
                        "\"neg\":-7,\"yes\":true,\"no\":false,\"nothing\":null,"
                        "\"o\":{\"a\":[1,2]},\"l\":[\"x\",{}]}");
  EXPECT_EQ(doc.Node("nothing")->Value(), "");
  EXPECT_EQ(doc.Node("yes")->JSONType(), mrvJSONBoolean);
  EXPECT_EQ(doc.Node("o")->Count(), 1);

  // A second add under an existing name changes that member's value and adds nothing.
  const ImrvObjectJSON size = doc.Node("size");
  // Returns the handle already held, so size sees the new value as well.
  EXPECT_EQ(doc.AddPair("size", "0.0200000000"), size);
  // Text given to an existing number leaves it a number: 43 is written without quotes, where a new
  // member would have got them.
  EXPECT_EQ(doc.AddPair("i", "43")->JSONType(), mrvJSONNumber);
  EXPECT_EQ(doc.Count(), 9);
  EXPECT_EQ(size->Value(), "0.0200000000");
  EXPECT_EQ(doc.Text().substr(0, 30), "{\"size\":\"0.0200000000\",\"i\":43,");
}

TEST(JSON, DoublesAreWrittenWithADotWhateverTheLocale) {
  const char *old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the text this pointer refers to.
  const std::string saved = old ? old : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8"); // a comma locale when installed; harmless if not
  // Values are rounded to 15 significant digits, so 0.1 + 0.2 gives 0.3 and not
  // 0.30000000000000004. Fifteen digits before the dot are still written out, as in
  // 123456789012345, but 1e15 needs sixteen and turns into 1E15. Among the small values 0.00001
  // stays plain and 1.5e-7 takes an exponent. Exponents have a capital E and no plus sign.
  struct {
    double value;
    const char *text;
  } cases[] = {
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {-1234.5, "-1234.5"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {0.00001, "0.00001"},
      {100, "100"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {0.0, "0"},
      {2.0 / 3.0, "0.666666666666667"},
  };
  for (const auto &c : cases) {
    TmrvJSON doc;
    doc.AddPair("d", c.value);
    EXPECT_EQ(doc.Text(), std::string("{\"d\":") + c.text + "}") << c.value;
    EXPECT_EQ(doc.Node("d")->Value(), c.text);
  }
  TmrvJSON doc;
  // JSON has no form for NaN, so the member is kept and written as null.
  doc.AddPair("nan", std::nan(""));
  EXPECT_EQ(doc.Text(), "{\"nan\":null}");
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(JSON, EscapingWorksOnSixteenBitCodeUnits) {
  // UTF-8 is decoded first and then written as UTF-16 units, so a character beyond U+FFFF takes
  // two escapes: U+1F600 less 0x10000 is 0xF600, whose upper ten bits give D83D and lower ten
  // DE00. Bytes that do not decode become U+FFFD, three of them for the three bytes of the
  // surrogate. The literal "\xff" "a" is split because the letter a would otherwise be read as
  // another hex digit.
  struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"a/b", "a\\/b"},
      {"\"q\\", "\\\"q\\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\x01\x0b\x1f", "\\u0001\\u000B\\u001F"},
      {"\x7f~ ", "\x7f~ "},
      {"\xc3\xa9", "\\u00E9"},                // é
      {"\xe2\x82\xac", "\\u20AC"},            // €
      {"\xf0\x9f\x98\x80", "\\uD83D\\uDE00"}, // outside the basic plane
      {"\xff"
       "a",
       "\\uFFFDa"},                              // not UTF-8
      {"\xc3", "\\uFFFD"},                       // truncated
      {"\xed\xa0\x80", "\\uFFFD\\uFFFD\\uFFFD"}, // an encoded surrogate
  };
  for (const auto &c : cases)
    EXPECT_EQ(JSONEscape(c.in), c.out) << c.in;
  // Needs the explicit length, since a string built from the pointer alone would end at the zero
  // byte.
  EXPECT_EQ(JSONEscape(std::string("a\0b", 3)), "a\\u0000b");

  TmrvJSON doc;
  // Set before adding; names are escaped as well as values. Without it, as the document further
  // down shows, a slash is written as it is.
  doc.SetEscapeStrings(true);
  doc.AddPair("caf\xc3\xa9/", "http://x/\xc3\xa9");
  EXPECT_EQ(doc.Text(), "{\"caf\\u00E9\\/\":\"http:\\/\\/x\\/\\u00E9\"}");
  doc.AddPair("n", "[1]"); // escaping leaves a leading bracket: still written raw
  EXPECT_EQ(doc.Node("n")->Quoted(), false);

  TmrvJSON plain;
  plain.AddPair("a", "x/y");
  EXPECT_EQ(plain.Text(), "{\"a\":\"x/y\"}");
}

TEST(JSON, ArrayDocumentWritesMembersWithoutNames) {
  TmrvJSON doc;
  // Members still need names when they are added, but the array form leaves them out.
  doc.SetIsArray(true);
  doc.AddPair("a", "x");
  doc.AddPair("b", 1);
  doc.AddPair("c");
  doc.AddObject("d", "{\"k\":true}");
  doc.AddArray("e", "[1]");
  EXPECT_EQ(doc.Text(), "[\"x\",1,null,{\"k\":true},[1]]");

  TmrvJSON empty;
  EXPECT_EQ(empty.Text(), "{}");
  empty.SetIsArray(true);
  EXPECT_EQ(empty.Text(), "[]");
}

TEST(JSON, SetNodeAndSetItemReplaceInPlace) {
  TmrvJSON doc;
  doc.Read("{\"a\":1,\"b\":2}");
  TmrvJSON other;
  // One member is placed into doc twice and is still owned by other. Replacing takes over its name
  // too, so both "a" and "b" end up as "x".
  const ImrvObjectJSON x = other.AddPair("x", "new");
  doc.SetNode("b", x);
  doc.SetNode("absent", x); // nothing
  doc.SetItem(0, x);
  doc.SetItem(5, x);       // nothing
  doc.SetItem(1, nullptr); // nothing: no holes in the list
  EXPECT_EQ(doc.Text(), "{\"x\":\"new\",\"x\":\"new\"}");
  EXPECT_THROW(doc.SetItem(-1, x), TmrvJSONListError);
  // Clearing the document that created the member does not take it away from doc.
  other.Clear();
  EXPECT_EQ(doc.Node("x")->Value(), "new");
}

TEST(JSON, SetValueKeepsKindAndQuoting) {
  TmrvJSON doc;
  // The missing quotes belong to the member and not to its first value, so "[2]" is written raw
  // like "[1]" was. The number likewise takes 2.5 in place of the integer 1.
  const ImrvObjectJSON raw = doc.AddPair("r", "[1]");
  raw->SetValue(std::string("[2]"));
  const ImrvObjectJSON num = doc.AddPair("n", 1);
  num->SetValue(2.5);
  EXPECT_EQ(doc.Text(), "{\"r\":[2],\"n\":2.5}");
}

// A document read from text: a member handed out keeps the whole text alive, every lookup of a
// member hands out the same one, and a change through a handle is what the document writes.
TEST(JSON, HandedOutMembersAreTheDocumentsOwn) {
  ImrvObjectJSON price, inner, deep;
  ImrvJSON child;
  {
    TmrvJSON doc;
    ASSERT_TRUE(doc.Read("{\"price\":\"1.5\",\"o\":{\"a\":[1,{\"d\":\"x\"}]},\"n\":7}"));
    price = doc.Node("price");
    EXPECT_EQ(doc.Node("price"), price);
    EXPECT_EQ(doc.Item(0), price);
    inner = doc.Node("o")->Node("a");
    child = doc.Node("o")->ChildJSON();
    EXPECT_EQ(child->Node("a"), inner);
    deep = inner->Item(1)->Node("d");

    price->SetValue(std::string("2.5"));
    doc.Node("n")->SetName("m");
    EXPECT_FALSE(doc.Node("n"));
    EXPECT_EQ(doc.Node("m")->Value(), "7");
    deep->SetValue(std::string("y"));
    EXPECT_EQ(doc.Text(), "{\"price\":\"2.5\",\"o\":{\"a\":[1,{\"d\":\"y\"}]},\"m\":7}");
  } // the document is gone; what was handed out lives on
  EXPECT_EQ(price->Value(), "2.5");
  EXPECT_EQ(price->Name(), "price");
  EXPECT_EQ(inner->Value(), "[1,{\"d\":\"y\"}]");
  EXPECT_EQ(child->Text(), "{\"a\":[1,{\"d\":\"y\"}]}");
  EXPECT_EQ(deep->Value(), "y");
  EXPECT_EQ(std::get<std::string>(inner->Item(0)->RawValue()), "1");
}

TEST(JSON, ReadDocumentsTakeChanges) {
  TmrvJSON doc;
  ASSERT_TRUE(doc.Read("{\"a\":1,\"o\":{\"k\":\"v\"},\"l\":[true,null]}"));
  const ImrvObjectJSON a = doc.Node("a");
  EXPECT_EQ(doc.AddPair("a", "2"), a); // an existing name: its value changes, kind stays
  EXPECT_EQ(a->JSONType(), mrvJSONNumber);
  doc.AddPair("b", "x");
  doc.Node("o")->JSONObject()->AddPair("k2", "w");
  doc.Node("l")->JSONObject()->AddPair("x", 3); // written without its name
  EXPECT_EQ(doc.Text(),
            "{\"a\":2,\"o\":{\"k\":\"v\",\"k2\":\"w\"},\"l\":[true,null,3],\"b\":\"x\"}");
  EXPECT_EQ(doc.Count(), 4);
  EXPECT_EQ(doc.Node("o")->Count(), 2);
  EXPECT_EQ(doc.Item(0), a); // still the member that was handed out

  // Replacing members of a read array, also with one of its own document.
  TmrvJSON list;
  ASSERT_TRUE(list.Read("[{\"id\":1},{\"id\":2},\"s\"]"));
  const ImrvObjectJSON first = list.Item(0);
  list.SetItem(2, first);
  list.Item(1)->SetNode("id", first->Node("id"));
  EXPECT_EQ(list.Text(), "[{\"id\":1},{\"id\":1},{\"id\":1}]");
  list.Item(1)->SetJSONObject(list.Item(0)->JSONObject());
  EXPECT_EQ(list.Item(1)->Value(), "{\"id\":1}");

  // A scalar read from text turned into an object by JSONObject.
  ASSERT_TRUE(doc.Read("{\"s\":\"x\"}"));
  doc.Node("s")->JSONObject()->AddPair("k", 1);
  EXPECT_EQ(doc.Text(), "{\"s\":{\"k\":1}}");
  doc.Node("s")->Clear();
  EXPECT_EQ(doc.Node("s")->Count(), 0);
}

TEST(JSON, LookupsMatchNamesAsWritten) {
  TmrvJSON doc;
  ASSERT_TRUE(doc.Read(R"({"a\"b":1,"a\\":2,"ab":3,"a":4,"\u0041":5,"":6,"pr":7,"price":8})"));
  const struct {
    std::string name;
    const char *value; // nullptr: no such member
  } cases[] = {
      {"a\\\"b", "1"},   {"a\\\\", "2"},      {"ab", "3"},      {"a", "4"},        {"\\u0041", "5"},
      {"A", nullptr},    {"", "6"},           {"a\"", nullptr}, {"a\\", nullptr},  {"price", "8"},
      {"pric", nullptr}, {"prices", nullptr}, {"p", nullptr},   {"a\"b", nullptr},
  };
  for (const auto &c : cases) {
    const ImrvObjectJSON m = doc.Node(c.name);
    EXPECT_EQ(m ? m->Value() : std::string("(none)"), c.value ? c.value : "(none)") << c.name;
  }
  // The members of an array have no name, as those added to an array document have one.
  TmrvJSON list;
  ASSERT_TRUE(list.Read("[5,6]"));
  ASSERT_TRUE(list.Node(""));
  EXPECT_EQ(list.Node("")->Value(), "5");
  EXPECT_EQ(list.Item(1)->Name(), "");
}

// Strings of every length about the 16 bytes the scanner looks at at once, with an escape at
// every place, ending right at the end of a buffer of their exact size (so that a look past the
// end is a fault under the address sanitizer).
TEST(JSON, StringsEndWhereTheirQuoteIsAtAnyLength) {
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t escape = 0; escape <= length; ++escape) {
      std::string value(length, 'x');
      if (escape < length)
        value.replace(escape, 1, "\\\"");
      const std::string text = "{\"k\":\"" + value + "\"}";
      const std::unique_ptr<char[]> exact(new char[text.size()]);
      std::memcpy(exact.get(), text.data(), text.size());
      TmrvJSON doc;
      ASSERT_TRUE(doc.Read(std::string_view(exact.get(), text.size()))) << text;
      ASSERT_EQ(JSONMember(doc, "k"), value) << text;
      // Cut before the closing quote the string never ends, wherever the cut falls.
      const size_t cut = 6 + value.size();
      EXPECT_FALSE(doc.Read(std::string_view(exact.get(), cut))) << text;
      EXPECT_EQ(doc.Count(), 0);
    }
  }
}

// Strings are found by marks of quotes and backslashes kept 64 bytes to a word: every escape
// must hold wherever the string, the escape or the end of the text falls against those words.
TEST(JSON, StringsEndWhereTheirQuoteIsAcrossEveryWordBoundary) {
  const char *const values[] = {
      "a\\\"b",       // an escaped quote
      "\\\\",         // an escaped backslash, then the closing quote
      "\\u0041z",     // a unicode escape
      "\\u\"\\\\\"q", // "\u" passes over four units, quotes and backslashes among them
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123", // over a word
  };
  for (const char *value : values) {
    for (size_t pad = 0; pad <= 140; ++pad) {
      const std::string text = "{" + std::string(pad, ' ') + "\"k\":\"" + value + "\"}";
      const std::unique_ptr<char[]> exact(new char[text.size()]);
      std::memcpy(exact.get(), text.data(), text.size());
      TmrvJSON doc;
      ASSERT_TRUE(doc.Read(std::string_view(exact.get(), text.size()))) << text;
      ASSERT_EQ(JSONMember(doc, "k"), value) << text;
      EXPECT_EQ(doc.Text(), "{\"k\":\"" + std::string(value) + "\"}");
      // The same string as a name, and cut before its closing quote.
      const std::string named = "{" + std::string(pad, ' ') + "\"" + value + "\":1}";
      ASSERT_TRUE(doc.Read(named)) << named;
      ASSERT_NE(doc.Node(value), nullptr) << named;
      EXPECT_FALSE(doc.Read(std::string_view(exact.get(), text.size() - 2))) << text;
      EXPECT_EQ(doc.Count(), 0);
    }
  }
}

TEST(JSON, AnOrderListReadsWhole) {
  std::string text = "[";
  for (int i = 0; i < 2500; ++i)
    text += std::string(i ? "," : "") + "{\"id\":\"order-" + std::to_string(i) + "\",\"price\":\"" +
            std::to_string(100 + i) + ".5\",\"post_only\":false,\"fills\":[" + std::to_string(i) +
            ",{\"n\":null}]}";
  text += "]";
  TmrvJSON doc;
  ASSERT_TRUE(doc.Read(text));
  ASSERT_EQ(doc.Count(), 2500);
  EXPECT_EQ(doc.Text(), text);
  for (int i = 0; i < 2500; i += 7) {
    const ImrvObjectJSON order = doc.Item(i);
    ASSERT_EQ(order->Count(), 4);
    EXPECT_EQ(JSONMember(order, "id"), "order-" + std::to_string(i));
    EXPECT_EQ(JSONMember(order, "price"), std::to_string(100 + i) + ".5");
    EXPECT_EQ(order->Node("fills")->Item(0)->Value(), std::to_string(i));
    EXPECT_EQ(order->Node("fills")->Item(1)->Node("n")->JSONType(), mrvJSONNull);
  }
  EXPECT_EQ(doc.Text(), text); // handing out members changes nothing that is written
}

TEST(JSON, AKeptDocumentReadsMessageAfterMessage) {
  // The feed's way: one document, Clear and Read per message, a member held now and then.
  TmrvJSON doc;
  ImrvObjectJSON held;
  for (int i = 0; i < 200; ++i) {
    const std::string price = std::to_string(i) + ".25";
    const std::string text = "{\"type\":\"ticker\",\"price\":\"" + price +
                             "\",\"seq\":" + std::to_string(i) + ",\"o\":{\"x\":[" +
                             std::to_string(i) + "]}}";
    doc.Clear();
    ASSERT_TRUE(doc.Read(text));
    ASSERT_EQ(JSONMember(doc, "price"), price);
    ASSERT_EQ(doc.Node("o")->Node("x")->Item(0)->Value(), std::to_string(i));
    ASSERT_EQ(doc.Text(), text);
    if (i % 10 == 0)
      held = doc.Node("price");
    ASSERT_EQ(held->Value(), std::to_string(i / 10 * 10) + ".25");
  }
}

} // namespace
