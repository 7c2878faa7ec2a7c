// The outline of a description file's text: what TinyXML is handed and where each element
// stands in the file.
#include "platform/XmlOutline.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "DescriptionSources.h"

namespace {

using tvtest::Nested;
using tvtest::NestedBehindDeclarations;

// Flattens the outline into its element names in the order their start tags stand in the text, so
// a test can compare the whole outline with one vector.
std::vector<std::string> Names(const XmlOutline& o) {
    std::vector<std::string> names;
    for (const XmlOutline::Element& e : o.Elements()) names.push_back(e.name);
    return names;
}

// An internal subset whose entity value holds ">]" and whose comment holds "]": only the final
// "]>" closes it, so finding its end means skipping quoted and commented brackets.
const char* const kSubset = "<!DOCTYPE e [\n<!ENTITY x \"a>]b\">\n<!-- ] -->\n]>";

// The text with every character but the line ends made a space.
std::string Blanked(std::string text) {
    // Line ends stay so that every row after the blanked stretch keeps its number in the file.
    for (char& c : text)
        if (c != '\n') c = ' ';
    return text;
}

}  // namespace

// Each case is checked twice: the prepared text must equal the expected one, and TinyXML must then
// parse it without error.
TEST(XmlOutline, PreparedTextIsWhatTinyXmlShouldRead) {
    struct Case {
        const char* what;
        std::string text;
        std::string prepared;
    };
    // An ampersand that starts no known reference becomes "&amp;", in values and text alike, while
    // real references, comments, CDATA and declarations pass unchanged. Once the subset is
    // blanked, "&x;" has nothing left to expand to, so its ampersand is escaped too.
    const Case cases[] = {
        {"plain", "<e><x ID=\"1\">t</x></e>", "<e><x ID=\"1\">t</x></e>"},
        {"bare ampersands kept", "<e><n a='R&B'>R&B &bogus; &#</n></e>",
         "<e><n a='R&amp;B'>R&amp;B &amp;bogus; &amp;#</n></e>"},
        {"references stay", "<e>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</e>",
         "<e>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</e>"},
        {"comments, CDATA and declarations as they are",
         "<?xml version=\"1.0\"?><e><!-- R&B <x> --><![CDATA[a&b<c>]]></e>",
         "<?xml version=\"1.0\"?><e><!-- R&B <x> --><![CDATA[a&b<c>]]></e>"},
        {"line ends", "<e>\r\n<x/>\r<y/></e>", "<e>\n<x/>\n<y/></e>"},
        {"an internal subset is blanked, rows kept", std::string(kSubset) + "\n<e>&x;</e>",
         Blanked(kSubset) + "\n<e>&amp;x;</e>"},
        {"a DOCTYPE without a subset stays", "<!DOCTYPE e SYSTEM \"e.dtd\"><e/>",
         "<!DOCTYPE e SYSTEM \"e.dtd\"><e/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const XmlOutline o(c.text);
        EXPECT_EQ(o.Prepared(), c.prepared);
        TiXmlDocument doc;
        doc.Parse(o.Prepared().c_str());
        EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
    }
}

// The escaping round-trips: TinyXML turns each added "&amp;" back into "&", so the parsed text and
// attribute equal what the file wrote.
TEST(XmlOutline, TinyXmlKeepsAnAmpersandThatStartsNoReference) {
    const XmlOutline o("<e><name>R&B</name><class a=\"x&y\">&custom;</class></e>");
    TiXmlDocument doc;
    doc.Parse(o.Prepared().c_str());
    ASSERT_FALSE(doc.Error());
    const TiXmlElement* e = doc.RootElement();
    EXPECT_STREQ(e->FirstChildElement("name")->GetText(), "R&B");
    EXPECT_STREQ(e->FirstChildElement("class")->GetText(), "&custom;");
    EXPECT_STREQ(e->FirstChildElement("class")->Attribute("a"), "x&y");
}

// "<effects>" is row 1 and entry 3's start tag is row 4, which is where the note points. Entry 3's
// children never enter the outline, so entry 4 follows entry 2's 62 levels directly.
TEST(XmlOutline, AnEntryNestedTooDeepIsBlankedAndTheOthersStay) {
    const std::string text = "<effects>\n<effect ID=\"1\"/>\n<effect ID=\"2\">" + Nested(62) +
                             "</effect>\n<effect ID=\"3\">\n" + Nested(63) +
                             "</effect>\n<effect ID=\"4\"/></effects>";
    const XmlOutline o(text);
    ASSERT_EQ(o.Notes().size(), 1u);
    EXPECT_EQ(o.Notes()[0].kind, XmlOutline::NoteKind::kDeepEntry);
    EXPECT_EQ(o.Notes()[0].row, 4);
    // Entry 2 reaches the bound (root, entry and 62 more levels); entry 3 goes one further.
    std::vector<std::string> expected = {"effects", "effect", "effect"};
    expected.insert(expected.end(), 62, "a");
    expected.push_back("effect");
    EXPECT_EQ(Names(o), expected);
    TiXmlDocument doc;
    doc.Parse(o.Prepared().c_str());
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    std::vector<std::string> ids;
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e;
         e = e->NextSiblingElement())
        ids.push_back(e->Attribute("ID"));
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "4"}));
    // Entry 4 stands on row 6 of the file; blanking entry 3 kept its line ends, so TinyXML counts
    // the same rows.
    EXPECT_EQ(doc.RootElement()->LastChild()->ToElement()->Row(), 6) << "rows are the file's";
}

// A tag with this many attributes, a0="0" a1="1" ...
std::string Attributes(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return text;
}

TEST(XmlOutline, AnEntryWithACrowdedTagIsBlankedAndTheOthersStay) {
    const size_t bound = XmlOutline::kMaxAttributes;
    struct Case {
        const char* what;
        std::string entry;  // the second of three entries
        bool kept;
    };
    // The ID attribute counts toward the bound: bound - 1 more attributes make exactly
    // kMaxAttributes and the entry is kept, while bound more make one too many. A crowded tag
    // anywhere below an entry drops the whole entry, not only that tag.
    const Case cases[] = {
        {"at the bound, ID and all", "<effect ID=\"2\"" + Attributes(bound - 1) + "/>", true},
        {"empty entry over it", "<effect ID=\"2\"" + Attributes(bound) + "/>", false},
        {"entry over it", "<effect ID=\"2\"" + Attributes(bound) + "><a/></effect>", false},
        {"a child over it", "<effect ID=\"2\"><a><b" + Attributes(bound + 1) + "/></a></effect>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const XmlOutline o("<effects>\n<effect ID=\"1\"/>\n" + c.entry +
                           "\n<effect ID=\"3\"/></effects>");
        TiXmlDocument doc;
        o.Parse(doc);
        ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
        std::vector<std::string> ids;
        for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e;
             e = e->NextSiblingElement())
            ids.push_back(e->Attribute("ID"));
        const std::vector<std::string> expected =
            c.kept ? std::vector<std::string>{"1", "2", "3"} : std::vector<std::string>{"1", "3"};
        EXPECT_EQ(ids, expected);
        // Follows confirms that the elements TinyXML built match the outline element for element,
        // so nothing was read differently.
        EXPECT_TRUE(o.Follows(XmlOutline::ParsedElements(doc)));
        if (c.kept) continue;
        ASSERT_EQ(o.Notes().size(), 1u);
        EXPECT_EQ(o.Notes()[0].kind, XmlOutline::NoteKind::kCrowdedTag);
        // The note points at row 3, the row the second entry stands on.
        EXPECT_EQ(o.Notes()[0].row, 3);
    }
    // The root itself: nothing reaches the parser.
    const XmlOutline root("<?xml version=\"1.0\"?>\n<effects" + Attributes(bound + 1) +
                          "><effect ID=\"1\"/></effects>");
    // A crowded root leaves nothing to keep: no elements, a prepared text of only blanks and line
    // ends, and a note on row 2, where "<effects" stands after the declaration line.
    EXPECT_TRUE(root.Elements().empty());
    EXPECT_EQ(root.Prepared().find_first_not_of(" \n"), std::string::npos);
    ASSERT_EQ(root.Notes().size(), 1u);
    EXPECT_EQ(root.Notes()[0].row, 2);
}

TEST(XmlOutline, ADeepFileIsOutlinedInOnePass) {
    // 45,000 levels: TinyXML alone recurses once per level and would overflow the stack.
    const std::string text = "<effects><effect>" + Nested(45000) + "</effect><effect ID=\"9\"/>" +
                             "<effect>" + Nested(45000) + "</effects>";
    const XmlOutline o(text);
    // Both entries that hold 45,000 levels are noted; the ID 9 entry between them is not.
    EXPECT_EQ(o.Notes().size(), 2u);
    TiXmlDocument doc;
    doc.Parse(o.Prepared().c_str());
    ASSERT_TRUE(doc.Error()) << "the unclosed entry is blanked to the end, root and all";
    // With the third entry left out the file closes, and the only kept entry, ID 9, becomes the
    // root's first child element.
    const XmlOutline closed("<effects><effect>" + Nested(45000) +
                            "</effect><effect ID=\"9\"/></effects>");
    TiXmlDocument ok;
    ok.Parse(closed.Prepared().c_str());
    ASSERT_FALSE(ok.Error()) << ok.ErrorDesc();
    EXPECT_STREQ(ok.RootElement()->FirstChildElement()->Attribute("ID"), "9");
}

// Here y's ID follows an attribute whose value is "ID", has blanks around its "=" and uses single
// quotes, while w's ID is unquoted.
TEST(XmlOutline, ElementsKnowWhereTheirNameEndsAndTheirIdStands) {
    const std::string text =
        "<e>\n  <x ID=\"12\" a='1'/>\n  <y\tb=\"ID\" ID = '7' >t</y><z/><w ID=3/></e>";
    const XmlOutline o(text);
    ASSERT_EQ(o.Elements().size(), 5u);
    const auto& x = o.Elements()[1];
    EXPECT_EQ(x.name, "x");
    // nameEnd is the offset just past the name, counted from the start of the whole text.
    EXPECT_EQ(text.substr(0, x.nameEnd), "<e>\n  <x");
    ASSERT_TRUE(x.hasId);
    // idBegin and idEnd bound the value alone, without its quotes.
    EXPECT_EQ(text.substr(x.idBegin, x.idEnd - x.idBegin), "12");
    // Rows count from 1 and advance at each line end.
    EXPECT_EQ(x.row, 2);
    const auto& y = o.Elements()[2];
    ASSERT_TRUE(y.hasId);
    EXPECT_EQ(text.substr(y.idBegin, y.idEnd - y.idBegin), "7");
    EXPECT_EQ(y.row, 3);
    EXPECT_FALSE(o.Elements()[3].hasId);
    EXPECT_EQ(o.Elements()[3].name, "z");
    // A bare value ends at the tag's "/>", as TinyXML reads it.
    const auto& w = o.Elements()[4];
    ASSERT_TRUE(w.hasId);
    EXPECT_EQ(text.substr(w.idBegin, w.idEnd - w.idBegin), "3");
    TiXmlDocument doc;
    doc.Parse(o.Prepared().c_str());
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    EXPECT_STREQ(doc.RootElement()->LastChild()->ToElement()->Attribute("ID"), "3");
}

TEST(XmlOutline, ReadsMarkupAsTinyXmlDoes) {
    // Each text hides a '>', a quote or a tag where a first-'>' reading would see markup.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
    };
    // In the UTF-8 cases "\xC3" is a lead byte that swallows the quote after it, so the value runs
    // on to the next quote and hides <y/>; with ISO-8859-1 declared, the same quote ends the value
    // and y is an element. A declaration without an encoding, or a byte order mark, makes the text
    // UTF-8.
    const Case cases[] = {
        {"a declaration's quoted value holds a start tag",
         "<?xml version=\"x><effect ID='\"?><effects z='>'><effect><name>Ghost</name></effect>"
         "</effects>",
         {"effects", "effect", "name"}},
        {"a nested declaration's values hold end tags",
         "<e><?xml encoding='a></e>' standalone=\"</e>\"?><x/></e>",
         {"e", "x"}},
        {"other words of a declaration end at a '>' also inside quotes",
         "<e><?xml foo=\"a>b\"?><x/></e>",
         {"e", "x"}},
        {"a processing instruction ends at its first '>'",
         "<e><?pi a=\"<y>\"?><x/></e>",
         {"e", "x"}},
        {"comments and CDATA hold tags",
         "<r><!-- \"<x>\" --><![CDATA[</r><x>]]><y/></r>",
         {"r", "y"}},
        {"end tags may have blanks before their '>'", "<e><x></x\t></e >", {"e", "x"}},
        {"a character reference hides no quote", "<r><e a=\"&#x22;\" b='&#39;'/></r>", {"r", "e"}},
        {"read as UTF-8 a lead byte takes the quote after it",
         "<?xml version=\"1.0\"?><r><e a=\"\xC3\"><y/>\"/></r>",
         {"r", "e"}},
        {"a byte order mark makes it UTF-8 too",
         "\xEF\xBB\xBF<r><e a='\xC3'><y/>'/></r>",
         {"r", "e"}},
        {"read as Latin-1 the quote ends the value",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><e a=\"\xC3\"><y/></e></r>",
         {"r", "e", "y"}},
        {"tabs, line ends and blanks before names",
         "<r>\r\n\t<e\r\n ID=\"1\"/>\t<f\t/>\r<g/></r>",
         {"r", "e", "f", "g"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const XmlOutline o(c.text);
        EXPECT_EQ(Names(o), c.names);
        TiXmlDocument doc;
        o.Parse(doc);
        ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
        EXPECT_TRUE(o.Follows(XmlOutline::ParsedElements(doc)));
        // Each element's name must stand in c.text just before its nameEnd, so the offsets index
        // the text as given.
        for (const XmlOutline::Element& e : o.Elements())
            EXPECT_EQ(c.text.compare(e.nameEnd - e.name.size(), e.name.size(), e.name), 0)
                << e.name;
    }
}

// The deep entry is dropped together with its name child, and entry 2 becomes the root's first
// child element.
TEST(XmlOutline, EndTagsInDeclarationsDoNotHideDepth) {
    const std::string text = "<effects><effect ID=\"1\"><name>Deep</name>" +
                             NestedBehindDeclarations(100) +
                             "</effect>\n<effect ID=\"2\"/></effects>";
    const XmlOutline o(text);
    ASSERT_EQ(o.Notes().size(), 1u);
    EXPECT_EQ(o.Notes()[0].kind, XmlOutline::NoteKind::kDeepEntry);
    // Depth stays within one level of the bound even with NestedBehindDeclarations(100) inside
    // entry 1.
    EXPECT_LE(o.Depth(), XmlOutline::kMaxNesting + 1);
    EXPECT_EQ(Names(o), (std::vector<std::string>{"effects", "effect"}));
    TiXmlDocument doc;
    o.Parse(doc);
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    EXPECT_STREQ(doc.RootElement()->FirstChildElement()->Attribute("ID"), "2");
    EXPECT_TRUE(o.Follows(XmlOutline::ParsedElements(doc)));
}

TEST(XmlOutline, TinyXmlStopsWhereTheOutlineStops) {
    // Past the markup TinyXML stops in, nothing reaches it: not even a deep entry.
    struct Case {
        const char* what;
        std::string text;
    };
    // Each case puts markup TinyXML rejects before 1000 nested levels named "a". Depth at most 2
    // shows the outline stopped at that markup, and no "<a>" in the prepared text shows the levels
    // after it were blanked. The explicit length of 8 keeps the NUL bytes in the string.
    const Case cases[] = {
        {"an end tag of another element", "<r><x></y>" + Nested(1000) + "</x></r>"},
        {"an attribute without a value", "<r><x a>" + Nested(1000) + "</x></r>"},
        {"a quote in a bare value", "<r><x a=b\"c>" + Nested(1000) + "</x></r>"},
        {"a doubled attribute", "<r><x a='1' a='2'>" + Nested(1000) + "</x></r>"},
        {"a NUL", std::string("<r><x>\0", 8) + Nested(1000) + "</x></r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const XmlOutline o(c.text);
        EXPECT_LE(o.Depth(), 2);
        EXPECT_EQ(o.Prepared().find("<a>"), std::string::npos);
        TiXmlDocument doc;
        o.Parse(doc);
        EXPECT_TRUE(doc.Error());
    }
}

TEST(XmlOutline, ReadAsUtf8ALeadByteHidesTheEndTagAfterIt) {
    // Read byte by byte the levels are flat; read as UTF-8 (as the localization table is)
    // each "\xC3<" is one character, so no </a> ends a level and they nest 100 deep.
    std::string levels;
    for (int i = 0; i < 100; ++i) levels += "<a>\xC3</a>";
    const std::string text = "<r><e>" + levels + "</e><f/></r>";
    const XmlOutline asDeclared(text);
    EXPECT_TRUE(asDeclared.Notes().empty());
    // The extra arguments choose the nesting bound and the UTF-8 reading; asDeclared keeps the
    // defaults, which find no lead byte in this text, which has neither declaration nor byte order
    // mark, so it gets no note.
    const XmlOutline asUtf8(text, XmlOutline::kMaxNesting, XmlOutline::Reading::kAsUtf8);
    ASSERT_EQ(asUtf8.Notes().size(), 1u);
    EXPECT_EQ(asUtf8.Notes()[0].kind, XmlOutline::NoteKind::kDeepEntry);
    // Both outlines keep Depth within one of the bound; only the bytewise one yields a text
    // TinyXML accepts.
    for (const XmlOutline* o : {&asDeclared, &asUtf8}) {
        EXPECT_LE(o->Depth(), XmlOutline::kMaxNesting + 1);
        TiXmlDocument doc;
        o->Parse(doc);
        if (o == &asUtf8) {
            // TinyXML meets "</e>" where "</a" is due and refuses the file, never 100 deep.
            EXPECT_TRUE(doc.Error());
            continue;
        }
        ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
        EXPECT_TRUE(o->Follows(XmlOutline::ParsedElements(doc)));
    }
}
