// Record tree: golden words of the serialised layouts, searches, typed values and their status
// codes, shuffle, and a layout that outgrows its block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "TestChannel.h"

using namespace hostlink;

namespace {

// Every serialised tree opens with the root id and every record list, the root's and each
// container's, ends with T; the golden words below are built from these two.
constexpr uint32_t R = kRootIdVideo;
constexpr uint32_t T = kTerminator;

// Plain memory standing in for a block; creator and opener may share it.
struct Memory {
    // Filling with a non-zero pattern means any 0 in a golden word must have been written by the
    // serialiser, not left over from the vector.
    explicit Memory(size_t words = 2048) : words(words, 0xCDCDCDCDu) {}
    // The size is in bytes, four per word; openers pass false to get the read-only view that must
    // refuse writes.
    BlockView View(bool writable = true) {
        return BlockView(words.data(), words.size() * 4, writable);
    }
    std::vector<uint32_t> words;
};

// Only ids listed in containers are treated as containers by the searches, so a block opened later
// must be given the same set as its creator.
TestChannel::Options Plain(std::function<bool(TestChannel&)> layout,
                           std::set<uint32_t> containers = {}) {
    TestChannel::Options o;
    o.layout = std::move(layout);
    o.containers = std::move(containers);
    return o;
}

struct LayoutCase {
    const char* name;
    std::function<bool(TestChannel&)> layout;
    std::vector<uint32_t> words;
};

// In the golden words a record is its id, its length in words counting itself, then its payload
// and its type. A container or the root is its id, its length, its instance, its children and T.
// So the root alone is R, 4, 0, T.
TEST(RecordTree, SerialisedLayoutsMatchTheirGoldenWords) {
    const std::vector<LayoutCase> cases = {
        {"root only", [](TestChannel&) { return true; }, {R, 4, 0, T}},
        {"leaf with initial value",
         [](TestChannel& c) {
             // With one payload word the initial value lands there: the leaf is 7, 4, 3, kTypeInt,
             // and the root length is 3 + 4 + 1 = 8.
             c.AddRecord(7, 1, kTypeInt)->value = 3;
             return true;
         },
         {R, 8, 0, 7, 4, 3, kTypeInt, T}},
        {"leaf without payload keeps no initial value",
         [](TestChannel& c) {
             // With no payload words the value has nowhere to go, so the leaf is only id, length 3
             // and type.
             c.AddRecord(7, 0, kTypeWord)->value = 3;
             return true;
         },
         {R, 7, 0, 7, 3, kTypeWord, T}},
        {"double and string payloads are zero-filled",
         [](TestChannel& c) {
             c.AddRecord(9, 2, kTypeDouble);
             c.AddRecord(10, 3, kTypeString);
             return true;
         },
         {R, 15, 0, 9, 5, 0, 0, kTypeDouble, 10, 6, 0, 0, 0, kTypeString, T}},
        {"container holding a leaf and a nested container",
         [](TestChannel& c) {
             // The instance given here becomes the container's third word: 2 for this one and 1
             // for 512 below.
             c.BeginContainer(256, 2);
             c.AddRecord(257, 1, kTypeU32);
             c.BeginContainer(512, 1);
             c.AddRecord(513, 2, kTypeDouble);
             c.EndContainer();
             c.EndContainer();
             return true;
         },
         {R,   21, 0, 256,      17, 2,                     // outer: 4 + 4 + 9
          257, 4,  0, kTypeU32,                            //
          512, 9,  1, 513,      5,  0, 0, kTypeDouble, T,  // nested
          T,                                               // outer terminator
          T}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Memory m;
        // Both container ids are passed for every case, even for cases that lay out no container.
        TestChannel c(Plain(tc.layout, {256, 512}));
        ASSERT_TRUE(c.CreatePlain(m.View()));
        // The root's length word covers the whole tree, so it must equal the number of golden
        // words.
        ASSERT_EQ(c.RootLength(), tc.words.size());
        // Only the tree's words are compared; the control area behind it is checked separately by
        // offset from the tree's end.
        const std::vector<uint32_t> got(m.words.begin(), m.words.begin() + tc.words.size());
        EXPECT_EQ(got, tc.words);
        // Control area right behind the tree: published, not authorised.
        EXPECT_EQ(m.words[tc.words.size() + kCtlPeerConnected], 1u);
        EXPECT_EQ(m.words[tc.words.size() + kCtlAuthorised], 0u);
        // Without layoutOpen, the creating side is open as soon as CreatePlain returns.
        EXPECT_TRUE(c.IsOpen());
        EXPECT_TRUE(c.IsCreatingSide());
    }
}

// A sample tree used by the search and value tests.
bool SampleLayout(TestChannel& c) {
    c.AddRecord(1, 1, kTypeInt);
    c.AddRecord(2, 2, kTypeDouble);
    c.AddRecord(1, 1, kTypeU32);  // duplicate id: the first one wins
    // Two containers share id 256 and differ only in instance, so a search must use the instance
    // to tell them apart. Id 300 appears in both.
    c.BeginContainer(256, 1);
    c.AddRecord(300, 1, kTypeInt);
    c.AddRecord(301, 4, kTypeString);
    c.EndContainer();
    c.BeginContainer(256, 2);
    c.AddRecord(300, 1, kTypeIntOrBool);
    c.AddRecord(302, 1, kTypeU32);
    c.EndContainer();
    c.BeginContainer(999, 0);  // not a container id of this kind
    c.AddRecord(303, 1, kTypeInt);
    c.EndContainer();
    return true;
}

TEST(RecordTree, SearchesByIdAndInstance) {
    Memory m;
    TestChannel c(Plain(SampleLayout, {256}));
    ASSERT_TRUE(c.CreatePlain(m.View()));
    uint32_t* first = c.FindRecord(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[3], kTypeInt) << "duplicate ids: the first in block order wins";
    EXPECT_EQ(c.FindRecord(300), nullptr)
        << "records inside a child container are not direct children";
    // A container is found by id and instance and returned at its id word, so word 2 of the result
    // is its instance.
    uint32_t* one = c.FindContainer(c.Root(), 256, 1);
    uint32_t* two = c.FindContainer(c.Root(), 256, 2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one[2], 1u);
    EXPECT_EQ(two[2], 2u);
    EXPECT_EQ(c.FindContainer(c.Root(), 256, 3), nullptr);
    // The search covers only the given container's own children. It does not go on into later
    // siblings.
    EXPECT_EQ(c.FindRecordAfter(one, 302), nullptr) << "an id only in a later sibling is not found";
    // FindNested gives the same record as finding the container first and then searching after it.
    EXPECT_EQ(c.FindNested(c.Root(), 256, 2, 302), c.FindRecordAfter(two, 302));
    EXPECT_NE(c.FindNested(c.Root(), 256, 2, 302), nullptr);
    EXPECT_EQ(c.FindContainer(c.Root(), 999, 0), nullptr) << "not a container id of the kind";
    // Even where 999 is found as a record, its children are not searched, because 999 is not among
    // this channel's container ids.
    EXPECT_EQ(c.FindRecordAfter(c.FindRecord(999), 303), nullptr);
    // The data starts two words past the record, after the id and length, which is where the
    // payload of a leaf lies.
    EXPECT_EQ(c.RecordData(first), first + 2);
    EXPECT_EQ(c.RecordData(nullptr), nullptr);
    uint32_t outside = 0;
    EXPECT_EQ(c.FindRecordAfter(&outside, 1), nullptr) << "a pointer outside the block";
    // first + 1 is the length word, not the start of a record, so no search begins from it.
    EXPECT_EQ(c.FindRecordAfter(first + 1, 1), nullptr);
}

TEST(RecordTree, ShuffledContainersAreStillFoundById) {
    auto layout = [](TestChannel& c) {
        // Each value equals its id, so after the shuffle every record can still be matched to its
        // value.
        for (uint32_t id = 10; id < 40; ++id) c.AddRecord(id, 1, kTypeInt)->value = id;
        c.BeginContainer(256, 1);
        for (uint32_t id = 40; id < 60; ++id) c.AddRecord(id, 1, kTypeInt)->value = id;
        c.EndContainer();
        return true;
    };
    Memory m;
    TestChannel::Options o = Plain(layout, {256});
    o.shuffle = true;
    TestChannel c(o);
    // A fixed seed makes the permutation the same on every run.
    c.Serializer().Seed(12345);
    // The shuffle draws from its own generator: the process-wide rand sequence is untouched.
    std::srand(77);
    // The first rand value after seeding 77 is noted and the seed is set again. If creation drew
    // from rand, the next value would differ.
    const int expected = std::rand();
    std::srand(77);
    ASSERT_TRUE(c.CreatePlain(m.View()));
    EXPECT_EQ(std::rand(), expected);
    std::vector<uint32_t> order;
    // This walks the root's direct children. Word 3 is the first child, after R, the length and
    // the instance. Each step adds the child's length word, and the walk stops at the root's T.
    for (uint32_t w = 3; m.words[w] != T; w += m.words[w + 1]) order.push_back(m.words[w]);
    std::vector<uint32_t> added;
    for (uint32_t id = 10; id < 40; ++id) added.push_back(id);
    added.push_back(256);
    EXPECT_NE(order, added) << "children appear permuted";
    EXPECT_TRUE(std::is_permutation(order.begin(), order.end(), added.begin()));
    for (uint32_t id = 10; id < 40; ++id) {
        int32_t v = 0;
        EXPECT_EQ(c.GetInt(c.FindRecord(id), &v), kStatusDone);
        EXPECT_EQ(v, static_cast<int32_t>(id));
    }
    // The contained records are only checked as findable by id inside the shuffled container, not
    // by their order.
    for (uint32_t id = 40; id < 60; ++id) EXPECT_NE(c.FindNested(c.Root(), 256, 1, id), nullptr);
}

enum class Op { GetInt, GetU32, GetDouble, GetBytes, SetInt, SetU32, SetDouble, SetBytes };

struct ValueCase {
    const char* name;
    Op op;
    // A null record is passed instead of a found one.
    uint32_t id;     // 0: null record
    uint32_t count;  // bytes for the byte operations
    // When set, a null pointer is passed where the value or the byte buffer would go.
    bool nullOut;
    int status;
};

TEST(RecordTree, TypedAccessAnswersItsStatusCodes) {
    auto layout = [](TestChannel& c) {
        c.AddRecord(1, 1, kTypeInt);
        c.AddRecord(2, 1, kTypeIntOrBool);
        c.AddRecord(3, 1, kTypeU32);
        c.AddRecord(4, 2, kTypeDouble);
        c.AddRecord(5, 4, kTypeString);
        c.AddRecord(6, 1, kTypeDouble);  // a double record too short for a double
        return true;
    };
    // The cases also fix the order of the checks. A null output is reported even when the record
    // is null too. Record 5 has four payload words, so 16 bytes fit and 17 are too large.
    const std::vector<ValueCase> cases = {
        {"int on 259", Op::GetInt, 1, 0, false, kStatusDone},
        {"int on 262", Op::GetInt, 2, 0, false, kStatusDone},
        {"int on double", Op::GetInt, 4, 0, false, kStatusWrongType},
        {"int on u32", Op::GetInt, 3, 0, false, kStatusWrongType},
        {"u32 on u32", Op::GetU32, 3, 0, false, kStatusDone},
        {"u32 on int", Op::GetU32, 1, 0, false, kStatusWrongType},
        {"double on double", Op::GetDouble, 4, 0, false, kStatusDone},
        {"double on int", Op::GetDouble, 1, 0, false, kStatusWrongType},
        {"double on short record", Op::GetDouble, 6, 0, false, kStatusTooLarge},
        {"null record", Op::GetInt, 0, 0, false, kStatusNullRecord},
        {"null output", Op::GetInt, 1, 0, true, kStatusNullOutput},
        {"null output before null record", Op::GetDouble, 0, 0, true, kStatusNullOutput},
        {"bytes on any type", Op::GetBytes, 4, 8, false, kStatusDone},
        {"bytes null buffer", Op::GetBytes, 5, 8, true, kStatusNullOutput},
        {"set int on 262", Op::SetInt, 2, 0, false, kStatusDone},
        {"set int on u32", Op::SetInt, 3, 0, false, kStatusWrongType},
        {"set u32 on int", Op::SetU32, 1, 0, false, kStatusWrongType},
        {"set double on int", Op::SetDouble, 1, 0, false, kStatusWrongType},
        {"set double null record", Op::SetDouble, 0, 0, false, kStatusNullRecord},
        {"set bytes fits", Op::SetBytes, 5, 16, false, kStatusDone},
        {"set bytes too large", Op::SetBytes, 5, 17, false, kStatusTooLarge},
    };
    // All cases share one block. No case reads back a value, so the writes of the set cases do not
    // affect the others.
    Memory m;
    TestChannel c(Plain(layout));
    ASSERT_TRUE(c.CreatePlain(m.View()));
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        uint32_t* r = tc.id ? c.FindRecord(tc.id) : nullptr;
        if (tc.id) {
            ASSERT_NE(r, nullptr);
        }
        // These odd starting values show whether a failing call wrote to an output.
        int32_t i = -7;
        uint32_t u = 7;
        double d = 7.5;
        // Only the first three bytes are non-zero; SetBytes takes count bytes from this buffer.
        uint8_t bytes[32] = {1, 2, 3};
        uint32_t count = tc.count;
        // The value -1 tells a case whose op fell through the switch apart from any status the
        // calls give.
        int status = -1;
        switch (tc.op) {
            case Op::GetInt:
                status = c.GetInt(r, tc.nullOut ? nullptr : &i);
                break;
            case Op::GetU32:
                status = c.GetU32(r, tc.nullOut ? nullptr : &u);
                break;
            case Op::GetDouble:
                status = c.GetDouble(r, tc.nullOut ? nullptr : &d);
                break;
            case Op::GetBytes:
                status = c.GetBytes(r, tc.nullOut ? nullptr : bytes, &count);
                break;
            case Op::SetInt:
                status = c.SetInt(r, 5);
                break;
            case Op::SetU32:
                status = c.SetU32(r, 5);
                break;
            case Op::SetDouble:
                status = c.SetDouble(r, 5.0);
                break;
            case Op::SetBytes:
                status = c.SetBytes(r, bytes, count);
                break;
        }
        EXPECT_EQ(status, tc.status);
        if (status != kStatusDone) {
            // Outputs stay untouched on failure.
            EXPECT_EQ(i, -7);
            EXPECT_EQ(u, 7u);
            EXPECT_EQ(d, 7.5);
        }
    }
}

TEST(RecordTree, ValuesRoundTripWordForWord) {
    auto layout = [](TestChannel& c) {
        c.AddRecord(1, 1, kTypeInt);
        c.AddRecord(3, 1, kTypeU32);
        c.AddRecord(4, 2, kTypeDouble);
        c.AddRecord(5, 4, kTypeString);
        return true;
    };
    Memory m;
    TestChannel c(Plain(layout));
    ASSERT_TRUE(c.CreatePlain(m.View()));
    uint32_t* i = c.FindRecord(1);
    uint32_t* u = c.FindRecord(3);
    uint32_t* d = c.FindRecord(4);
    uint32_t* s = c.FindRecord(5);
    ASSERT_EQ(c.SetInt(i, -2), 0);
    ASSERT_EQ(c.SetU32(u, 0xDEADBEEF), 0);
    ASSERT_EQ(c.SetDouble(d, 1.5), 0);  // 0x3FF8000000000000, low word first
    ASSERT_EQ(c.SetBytes(s, "abcdef", 6), 0);
    // -2 is stored in its two's complement word, 0xFFFFFFFE.
    EXPECT_EQ(i[2], 0xFFFFFFFEu);
    EXPECT_EQ(u[2], 0xDEADBEEFu);
    EXPECT_EQ(d[2], 0u);
    EXPECT_EQ(d[3], 0x3FF80000u);
    // The bytes are stored in order, so on this little-endian layout "abcd" (0x61 to 0x64) reads
    // back as 0x64636261.
    EXPECT_EQ(s[2], 0x64636261u);
    // Only the low 16 bits hold the written "ef"; the upper bytes are not part of the six written.
    EXPECT_EQ(s[3] & 0xFFFF, 0x6665u);

    char text[64] = {};
    // The count goes in as the buffer size, 64, and comes back as the payload size, 16 bytes for
    // four words.
    uint32_t count = sizeof text;
    EXPECT_EQ(c.GetBytes(s, text, &count), 0);
    EXPECT_EQ(count, 16u) << "a larger count delivers the payload and reports its size";
    // The string ends because the payload was zero-filled at creation and only six bytes were set.
    EXPECT_STREQ(text, "abcdef");
}

TEST(RecordTree, DoubleWrittenByOneSideIsReadByTheOther) {
    auto layout = [](TestChannel& c) {
        c.BeginContainer(256, 1);
        c.AddRecord(1568, 2, kTypeDouble);
        c.EndContainer();
        return true;
    };
    Memory m;
    TestChannel creator(Plain(layout, {256}));
    ASSERT_TRUE(creator.CreatePlain(m.View()));
    // The opener gets no layout: it finds its records in the tree the creator wrote.
    TestChannel opener(Plain(nullptr, {256}));
    ASSERT_TRUE(opener.OpenPlain(m.View(false)));
    EXPECT_FALSE(opener.IsCreatingSide());
    // Poll is true while the creator is connected.
    EXPECT_TRUE(opener.Poll());
    // memcmp compares bits, so -0.0 against 0.0 and the subnormal 5e-324 are checked exactly,
    // where == would accept 0.0 for -0.0.
    for (double v : {0.0, -0.0, 1.0 / 3.0, -12345.625, 1e300, 5e-324}) {
        ASSERT_EQ(creator.SetDouble(creator.FindNested(creator.Root(), 256, 1, 1568), v), 0);
        double got = 99;
        EXPECT_EQ(opener.GetDouble(opener.FindNested(opener.Root(), 256, 1, 1568), &got), 0);
        EXPECT_EQ(std::memcmp(&got, &v, sizeof v), 0) << v;
    }
    // The opener's read-only view never writes.
    EXPECT_NE(opener.SetDouble(opener.FindNested(opener.Root(), 256, 1, 1568), 2.0), 0);
    // After the creator closes, reads report the peer as gone.
    creator.Close();
    EXPECT_FALSE(opener.Poll());
    double got = 0;
    EXPECT_EQ(opener.GetDouble(opener.FindNested(opener.Root(), 256, 1, 1568), &got),
              kStatusPeerNotConnected);
    uint32_t u = 0;
    // The root is no u32 record, yet the lost peer is reported, so the peer check comes before the
    // type check.
    EXPECT_EQ(opener.GetU32(opener.Root(), &u), kStatusPeerNotConnected);
}

TEST(RecordTree, OpenerRefusesAnUnfinishedBlock) {
    Memory m;
    TestChannel::Options o = Plain([](TestChannel& c) {
        c.AddRecord(1, 1, kTypeInt);
        return true;
    });
    // With layoutOpen, creation leaves the layout unfinished until Finish publishes it.
    o.layoutOpen = true;
    TestChannel creator(o);
    ASSERT_TRUE(creator.CreatePlain(m.View()));
    EXPECT_FALSE(creator.IsOpen()) << "not open until the layout is finished";
    EXPECT_EQ(m.words[0], 0u) << "word 0 stays 0 while the layout is open";
    TestChannel opener(Plain(nullptr));
    // The opener refuses because word 0 still holds 0 instead of the root id.
    EXPECT_FALSE(opener.OpenPlain(m.View(false)));
    EXPECT_FALSE(opener.IsOpen());
    ASSERT_TRUE(creator.Finish());
    EXPECT_FALSE(creator.Finish()) << "a second finish";
    EXPECT_EQ(m.words[0], R);
    EXPECT_EQ(m.words[creator.RootLength() + kCtlPeerConnected], 1u);
    EXPECT_TRUE(opener.OpenPlain(m.View(false)));
}

TEST(RecordTree, LayoutThatOutgrowsItsBlockIsRefusedBeforeWriting) {
    // 64 words: 4 for the root, 73 for the control area already do not fit.
    for (uint32_t payload : {0u, 1000u}) {
        SCOPED_TRACE(payload);
        // The vector is larger than the 64-word view, so the pattern behind the view also shows
        // that nothing was written past it.
        std::vector<uint32_t> words(100, 0xABABABABu);
        TestChannel c(Plain([payload](TestChannel& ch) {
            ch.AddRecord(1, payload, kTypeRaw);
            return true;
        }));
        EXPECT_FALSE(c.CreatePlain(BlockView(words.data(), 64 * 4)));
        EXPECT_FALSE(c.IsOpen());
        EXPECT_EQ(words[0], 0u) << "only the root id was cleared";
        for (size_t w = 1; w < words.size(); ++w) ASSERT_EQ(words[w], 0xABABABABu) << w;
    }
    // Exactly tree + control area fits.
    std::vector<uint32_t> words(4 + kControlWords, 0);
    TestChannel c(Plain(nullptr));
    EXPECT_TRUE(c.CreatePlain(BlockView(words.data(), words.size() * 4)));
}

TEST(RecordTree, WritesWhileNotAuthorisedGoToTheShadowCopyAndAppearWhenAuthorised) {
    // The fake handshake reads this shared flag, so the test flips it to make the next Poll
    // authorise or withdraw authorisation.
    auto valid = std::make_shared<bool>(false);
    TestChannel::Options o = Plain([](TestChannel& c) {
        c.AddRecord(1, 1, kTypeInt);
        c.AddRecord(2, 2, kTypeDouble);
        return true;
    });
    o.authorisation = true;
    o.handshake = [valid](PeerHandshake::Role) { return std::make_unique<FakeHandshake>(valid); };
    Memory m;
    TestChannel c(o);
    ASSERT_TRUE(c.CreatePlain(m.View()));
    EXPECT_FALSE(c.IsAuthorised());
    uint32_t* r = c.FindRecord(1);
    // While not authorised, a set is refused in the block but kept in the shadow copy.
    EXPECT_EQ(c.SetInt(r, 42), kStatusNotAuthorised);
    EXPECT_EQ(c.SetDouble(c.FindRecord(2), 2.5), kStatusNotAuthorised);
    EXPECT_EQ(r[2], 0u) << "the block keeps its old value";
    int32_t shadowValue = 0;
    // The shadow copy is read at the record's block address, r + 2 being the payload.
    ASSERT_TRUE(c.Shadow()->Read(r + 2, &shadowValue, 4));
    EXPECT_EQ(shadowValue, 42) << "the copy changed";
    int32_t v = 0;
    EXPECT_EQ(c.GetInt(r, &v), kStatusNotAuthorised) << "the value is delivered anyway";
    EXPECT_FALSE(c.IsPeerAuthorised());

    *valid = true;
    EXPECT_TRUE(c.Poll());
    EXPECT_TRUE(c.IsAuthorised());
    EXPECT_EQ(r[2], 42u) << "written back on authorisation";
    double d = 0;
    EXPECT_EQ(c.GetDouble(c.FindRecord(2), &d), kStatusDone);
    EXPECT_EQ(d, 2.5);
    // The authorised word in the control area is set to 1 at the same time.
    EXPECT_EQ(m.words[c.RootLength() + kCtlAuthorised], 1u);
    EXPECT_TRUE(c.IsPeerAuthorised());

    *valid = false;
    c.Poll();
    EXPECT_EQ(m.words[c.RootLength() + kCtlAuthorised], 0u)
        << "losing authorisation clears the word";
    c.Close();
    // The tree is 3 root words, a 4-word int leaf, a 5-word double leaf and T: 13 words, equal to
    // RootLength. Close clears the connected word behind it.
    EXPECT_EQ(m.words[4 + 4 + 5 + kCtlPeerConnected], 0u);
}

TEST(RecordTree, KindWithoutAuthorisationIsAlwaysAuthorised) {
    Memory m;
    TestChannel c(Plain(nullptr));
    ASSERT_TRUE(c.CreatePlain(m.View()));
    // A kind with no authorisation counts as authorised at once, on both sides.
    EXPECT_TRUE(c.IsAuthorised());
    EXPECT_TRUE(c.IsPeerAuthorised());
    c.Poll();
    EXPECT_EQ(m.words[4 + kCtlAuthorised], 0u) << "the authorised word stays 0";
}

TEST(ShadowCopy, MirrorsOnlyInsideTheCopy) {
    std::vector<uint32_t> block(16);
    for (uint32_t i = 0; i < 16; ++i) block[i] = i;
    // 64 bytes view the 16 words exactly.
    BlockView view(block.data(), 64);
    ShadowCopy s;
    // Take copies the whole block as it stands, words 0 to 15 holding their own index.
    s.Take(view, block.data(), 64);
    const uint32_t v = 0xAAAAAAAA;
    // A mirror that lies entirely inside the copy is stored.
    s.Mirror(block.data(), &v, 4);       // the very first word
    s.Mirror(block.data() + 15, &v, 4);  // ending exactly at the last word
    s.Mirror(block.data() + 15, &v, 8);  // past the end: ignored
    s.Mirror(block.data() - 1, &v, 4);   // before the start: ignored
    std::vector<uint32_t> dest(16, 0);
    // WriteBack writes the whole copy into a zeroed destination. A word equal to its index came
    // from Take, and v shows a stored mirror.
    s.WriteBack(BlockView(dest.data(), 64), dest.data());
    EXPECT_EQ(dest[0], v);
    EXPECT_EQ(dest[15], v);
    for (uint32_t i = 1; i < 15; ++i) EXPECT_EQ(dest[i], i);
}

}  // namespace
