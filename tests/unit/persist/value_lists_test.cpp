/*
 * Pins down the value lists and the string-list helpers. It checks their binary forms byte by byte
 * and the refusal of counts larger than the remaining data. It covers TIntegerList sorting (signed
 * quicksort below 8192 items, unsigned radix sort from 8192 on), the companion-swap callback and
 * duplicate removal, editing, growth and Assign. TRecordingWriter replaces a non-binary back end:
 * it logs each writer call as text, so tests can see what such writers receive instead of the
 * packed binary block.
 */
#include "persist/value_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "persist/binary_filer.h"
#include "persist/memory_streams.h"
#include "persist/string_lists.h"
#include "test_support.h"

namespace quarvel {
namespace {

// Copies the list into a vector for comparison and printing.
std::vector<int32_t> Values(const TIntegerList& list) { return {list.Data(), list.Data() + list.Count()}; }

// Builds a list by Add in the given order.
std::unique_ptr<TIntegerList> ListOf(const std::vector<int32_t>& values) {
  auto list = std::make_unique<TIntegerList>();
  for (int32_t v : values) list->Add(v);
  return list;
}

// Records the writer calls of the XML-like back ends: name and kind per call.
class TRecordingWriter : public TVirtualWriter {
 public:
  // Every Write, Begin and End call is overridden to log instead of writing to the stream.
  explicit TRecordingWriter(TStream& stream) : TVirtualWriter(stream, 16384) {}
  const char* ClassName() const override { return "TRecordingWriter"; }
  std::vector<std::string> Calls;

  void WriteData(std::string_view name, const void*, size_t n) override { Add("data", name, std::to_string(n)); }
  void WriteInteger(std::string_view name, int32_t v) override { Add("int", name, std::to_string(v)); }
  void WriteInt64(std::string_view name, int64_t) override { Add("int64", name); }
  void WriteBoolean(std::string_view name, bool v) override { Add("bool", name, v ? "true" : "false"); }
  void WriteChar(std::string_view name, char16_t) override { Add("char", name); }
  void WriteAnsiString(std::string_view name, std::string_view) override { Add("ansi", name); }
  void WriteString(std::string_view name, std::string_view v) override { Add("string", name, std::string(v)); }
  void WriteWideString(std::string_view name, std::u16string_view) override { Add("wide", name); }
  void WriteCurrency(std::string_view name, TCurrency) override { Add("currency", name); }
  void WriteSingle(std::string_view name, float) override { Add("single", name); }
  void WriteFloat(std::string_view name, double) override { Add("float", name); }
  void WriteDate(std::string_view name, TDateTime) override { Add("date", name); }
  void WriteGUID(std::string_view name, const TGUID&) override { Add("guid", name); }
  void BeginList(std::string_view name) override { Add("list", name); }
  void EndList() override { Add("end", {}); }
  void BeginObject(std::string_view name, std::string_view cls) override { Add("object", name, std::string(cls)); }
  void EndObject() override { Add("endobject", {}); }

 private:
  // Each entry is "kind name", with "=value" appended only when the value is non-empty. Unnamed
  // calls such as EndList therefore log "end " with a trailing space.
  void Add(const char* kind, std::string_view name, const std::string& value = {}) {
    Calls.push_back(std::string(kind) + " " + std::string(name) + (value.empty() ? "" : "=" + value));
  }
};

// In these bytes a count is a tag followed by its value: 0x02 before one signed byte, 0x03 before
// two little-endian bytes, and 0x04 before four. For example, 300 = 0x012C becomes 0x03 0x2C 0x01.
// The values follow as 32-bit little-endian words.
TEST(IntegerListTest, BinaryFormIsTheCountThenOneLittleEndianBlock) {
  struct Case {
    std::vector<int32_t> values;
    std::string bytes;
  };
  std::vector<int32_t> many(300, 7);
  std::string manyBytes = Bytes({0x03, 0x2C, 0x01});
  for (int i = 0; i < 300; ++i) manyBytes += Le32(7);
  const Case cases[] = {
      {{}, Bytes({0x02, 0x00})},
      {{1, -2, 0x12345678}, Bytes({0x02, 0x03}) + Le32(1) + Le32(0xFFFFFFFE) + Le32(0x12345678)},
      {many, manyBytes},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListOf(c.values)->SaveToString(), c.bytes);
    TIntegerList back;
    // The 99 added beforehand must be gone after loading, and capacity must equal count, so the
    // load replaces the contents and sizes the storage exactly.
    back.Add(99);
    back.LoadFromString(c.bytes);
    EXPECT_EQ(Values(back), c.values);
    EXPECT_EQ(back.Capacity(), back.Count());
  }

  // Other writers get a list of unnamed integers instead of the block.
  TMemoryStream unused;
  TRecordingWriter writer(unused);
  // Writers other than the binary one get an object with a Count and a list of unnamed integers,
  // one call per value.
  ListOf({5, -6})->WriteToFilerAsObject("RawSamples", writer);
  EXPECT_EQ(writer.Calls, (std::vector<std::string>{"object RawSamples=TIntegerList", "int Count=2", "list Values",
                                                    "int =5", "int =-6", "end ", "endobject "}));
}

// Each double is stored as its 8 bytes in memory order. 1.0 ends in F0 3F, and -0.0 keeps only its
// sign bit (0x80), so the sign of zero survives.
TEST(DoubleListTest, BinaryFormIsTheCountThenTheDoublesAsTheyLieInMemory) {
  TDoubleList list;
  list.SetCount(2);
  list[0] = 1.0;
  list[1] = -0.0;
  EXPECT_EQ(list.SaveToString(), Bytes({0x02, 0x02, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x80}));

  list.SetCount(4);
  // Growing with SetCount fills the new slots with zero.
  EXPECT_EQ(list[2], 0.0);
  list[2] = std::numeric_limits<double>::quiet_NaN();
  list[3] = std::numeric_limits<double>::denorm_min();
  TDoubleList back;
  back.LoadFromString(list.SaveToString());
  ASSERT_EQ(back.Count(), 4);
  // Comparing bit patterns is needed because NaN never equals itself and 0.0 equals -0.0. It also
  // checks that the smallest denormal comes back unchanged.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::bit_cast<uint64_t>(back[i]), std::bit_cast<uint64_t>(list[i])) << i;
  EXPECT_EQ(TDoubleList().SaveToString(), Bytes({0x02, 0x00}));

  TMemoryStream unused;
  TRecordingWriter writer(unused);
  list.WriteToFiler(writer);
  // Four doubles reach other writers as the count followed by a single 32-byte data block (4 × 8).
  EXPECT_EQ(writer.Calls, (std::vector<std::string>{"int Count=4", "data =32"}));
}

// Each count is compared with the bytes left before storage is allocated. For example, two
// integers need 8 bytes but only 4 + 3 = 7 remain, and one double needs 8 but 7 remain. Negative
// counts are refused as well. The messages are compared character for character.
TEST(ValueListsTest, CountsBeyondTheDataAreRefusedBeforeAnythingIsAllocated) {
  struct Case {
    std::function<void(const std::string&)> load;
    std::string bytes;
    std::string message;
  };
  auto integers = [](const std::string& b) { TIntegerList().LoadFromString(b); };
  auto doubles = [](const std::string& b) { TDoubleList().LoadFromString(b); };
  auto strings = [](const std::string& b) {
    TMemoryStream stream(b);
    TBinaryReader reader(stream);
    TStringEntries entries;
    ReadStringList(reader, entries);
  };
  const Case cases[] = {
      {integers, Bytes({0x02, 0xFF}), "TIntegerList.ReadFromFiler : invalid count -1 (0 bytes left)"},
      {integers, Bytes({0x02, 0x02}) + Le32(1) + "abc", "TIntegerList.ReadFromFiler : invalid count 2 (7 bytes left)"},
      {integers, Bytes({0x04, 0xFF, 0xFF, 0xFF, 0x7F}),
       "TIntegerList.ReadFromFiler : invalid count 2147483647 (0 bytes left)"},
      {doubles, Bytes({0x03, 0x00, 0x80}), "TDoubleList.ReadFromFiler : invalid count -32768 (0 bytes left)"},
      {doubles, Bytes({0x02, 0x01, 1, 2, 3, 4, 5, 6, 7}), "TDoubleList.ReadFromFiler : invalid count 1 (7 bytes left)"},
      {strings, Bytes({0x09, 0x02, 0x02, 0x06, 0x00, 0x02}),
       "StringList.ReadFromFiler : invalid count 2 (3 bytes left)"},
      {strings, Bytes({0x08, 0x02, 0xF0}), "StringList.ReadFromFiler : invalid count -16 (0 bytes left)"},
  };
  for (const Case& c : cases) {
    try {
      c.load(c.bytes);
      ADD_FAILURE() << c.message;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // Exactly enough bytes is fine.
  TIntegerList exact;
  // One integer with exactly 4 bytes left loads, and 0x80000000 reads back as the int32 minimum.
  exact.LoadFromString(Bytes({0x02, 0x01}) + Le32(0x80000000));
  EXPECT_EQ(Values(exact), (std::vector<int32_t>{std::numeric_limits<int32_t>::min()}));
}

TEST(IntegerListTest, SortOrdersSignedBelow8192ValuesAndUnsignedFrom8192) {
  // The fixed seed makes the data repeatable. All random cases draw from this one engine, so
  // reordering the cases changes their data.
  std::mt19937 random(4711);
  auto signedOrder = [](int32_t a, int32_t b) { return a < b; };
  auto unsignedOrder = [](int32_t a, int32_t b) { return static_cast<uint32_t>(a) < static_cast<uint32_t>(b); };
  struct Case {
    const char* what;
    int n;
    std::function<int32_t(int)> value;
    bool isUnsigned;
  };
  auto any = [&](int) { return static_cast<int32_t>(random()); };
  const Case cases[] = {
      {"quicksort, random", 8191, any, false},
      {"quicksort, few distinct", 5000, [&](int) { return static_cast<int32_t>(random() % 5) - 2; }, false},
      {"quicksort, descending", 3000, [](int i) { return 3000 - i; }, false},
      {"radix, random", 8192, any, true},
      {"radix, random, large", 100000, any, true},
      // Only the low byte differs: three passes are skipped.
      {"radix, one byte", 9000, [&](int) { return static_cast<int32_t>(0x7A000000 | (random() & 0xFF)); }, true},
      // Only the high byte differs: the first three passes are skipped.
      {"radix, top byte", 9000, [&](int) { return static_cast<int32_t>((random() & 0xFF) << 24 | 0x123456); }, true},
      {"radix, all equal", 8192, [](int) { return -5; }, true},
      {"radix, sorted", 10000, [](int i) { return i - 5000; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> values;
    for (int i = 0; i < c.n; ++i) values.push_back(c.value(i));
    auto list = ListOf(values);
    list->Sort();
    // The reference sort uses unsigned order for the radix cases, where negative numbers sort
    // after every non-negative one.
    if (c.isUnsigned)
      std::sort(values.begin(), values.end(), unsignedOrder);
    else
      std::sort(values.begin(), values.end(), signedOrder);
    EXPECT_EQ(Values(*list), values);
  }

  // The documented consequence: negative numbers first below the threshold, last from it on.
  for (int n : {8191, 8192}) {
    std::vector<int32_t> values;
    for (int i = 0; i < n; ++i) values.push_back(i % 2 ? -i : i);
    auto list = ListOf(values);
    list->Sort();
    EXPECT_EQ((*list)[0] < 0, n == 8191) << n;
    EXPECT_EQ((*list)[n - 1] < 0, n == 8192) << n;
  }
}

// 20000 items are above the radix threshold, yet SortWithCompanion must still sort signed.
TEST(IntegerListTest, SortWithCompanionReportsEverySwapAndSortUniqueDropsDuplicates) {
  std::mt19937 random(99);
  std::vector<int32_t> values;
  for (int i = 0; i < 20000; ++i) values.push_back(static_cast<int32_t>(random() % 3000) - 1500);
  auto list = ListOf(values);
  // The companion starts as the positions and must end as the permutation the sort applied.
  std::vector<int32_t> companion(values.size());
  for (size_t i = 0; i < companion.size(); ++i) companion[i] = static_cast<int32_t>(i);
  // Each swap the sort reports is applied to the identity permutation. Afterwards companion[i] is
  // the original index of the value now at i, which the following check verifies.
  list->SortWithCompanion([&](int32_t i, int32_t j) { std::swap(companion[size_t(i)], companion[size_t(j)]); });
  std::vector<int32_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Values(*list), sorted);  // signed, even above the radix threshold
  for (size_t i = 0; i < companion.size(); ++i) ASSERT_EQ(values[size_t(companion[i])], (*list)[int32_t(i)]) << i;

  auto unique = ListOf({3, -1, 3, 3, 0, -1, 7, -100000});
  // The 3 appears three times and the -1 twice; each must survive once, in signed order.
  unique->SortUnique();
  EXPECT_EQ(Values(*unique), (std::vector<int32_t>{-100000, -1, 0, 3, 7}));
}

TEST(IntegerListTest, EditingGrowthAssignAndBackwardEnumeration) {
  TIntegerList list;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 31; ++i) {
    list.Add(i);
    if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
  }
  // These are the capacities Add reaches over 31 additions; a change to the growth rule shows up
  // here.
  EXPECT_EQ(capacities, (std::vector<int32_t>{8, 18, 30, 45}));

  list.Clear();
  for (int32_t v : {10, 20, 30, 40}) list.Add(v);
  // Trace: insert gives 10 15 20 30 40, delete gives 10 15 20 40, and exchange gives 40 15 20 10.
  // Move with a target past the end then puts 40 last.
  list.Insert(1, 15);
  list.Delete(3);
  list.Exchange(0, 3);
  list.Move(0, 10);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{15, 20, 10, 40}));
  list.SetCount(6);
  EXPECT_EQ(Values(list), (std::vector<int32_t>{15, 20, 10, 40, 0, 0}));

  std::vector<int32_t> visited;
  // Range-for visits the items from last to first.
  for (int32_t v : list) visited.push_back(v);
  EXPECT_EQ(visited, (std::vector<int32_t>{0, 0, 40, 10, 20, 15}));

  TIntegerList copy;
  copy.Assign(&list);
  EXPECT_EQ(Values(copy), Values(list));
  // Assign sizes the copy's storage exactly, and Assign(nullptr) empties the list and releases its
  // storage.
  EXPECT_EQ(copy.Capacity(), 6);
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 0);
  EXPECT_EQ(copy.Capacity(), 0);

  TDoubleList doubles;
  struct Case {
    TReadWriteAble* target;
    const TObject* source;
    std::string message;
  } cases[] = {
      {&copy, &doubles, "TIntegerList.Assign : got wrong class type !"},
      {&doubles, &list, "TDoubleList.Assign : got wrong class type !"},
  };
  for (const Case& c : cases) {
    try {
      c.target->Assign(c.source);
      ADD_FAILURE() << c.message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  doubles.SetCount(2);
  doubles[1] = 2.5;
  TDoubleList doublesCopy;
  doublesCopy.Assign(&doubles);
  EXPECT_EQ(doublesCopy[1], 2.5);
  doublesCopy.Assign(nullptr);
  EXPECT_EQ(doublesCopy.Count(), 0);
}

// Writes three entries with and without their values and reads them back. The first byte differs
// between the two modes (0x08 or 0x09), and values follow their texts only when stored. The values
// use the same count encoding as above: 7 as 0x02 0x07, -1 as 0x02 0xFF, 300 as 0x03 0x2C 0x01.
TEST(StringListTest, FlagCountThenTextsAndOptionalValues) {
  const TStringEntries entries = {{"ab", 7}, {"", -1}, {"é", 300}};
  struct Case {
    bool storeValues;
    std::string bytes;
  } cases[] = {
      {false, Bytes({0x08, 0x02, 0x03, 0x14, 0x02, 0, 0, 0, 'a', 'b', 0x12, 0, 0, 0, 0, 0x12, 1, 0, 0, 0, 0xE9, 0})},
      {true, Bytes({0x09, 0x02, 0x03, 0x14, 0x02, 0, 0, 0, 'a', 'b', 0x02, 0x07}) +
                 Bytes({0x12, 0, 0, 0, 0, 0x02, 0xFF}) + Bytes({0x12, 1, 0, 0, 0, 0xE9, 0, 0x03, 0x2C, 0x01})},
  };
  for (const Case& c : cases) {
    TMemoryStream stream;
    {
      // The writer is closed in its own scope before the stream's bytes are compared.
      TBinaryWriter writer(stream);
      WriteStringList(writer, entries, c.storeValues);
    }
    EXPECT_EQ(stream.AsString(), c.bytes);
    stream.SetPosition(0);
    TBinaryReader reader(stream);
    // The "old" entry must be replaced. ReadStringList reports whether values were stored, and
    // when they were not, every Value comes back as 0.
    TStringEntries back = {{"old", 1}};
    EXPECT_EQ(ReadStringList(reader, back), c.storeValues);
    TStringEntries expected = entries;
    if (!c.storeValues)
      for (auto& e : expected) e.Value = 0;
    EXPECT_EQ(back, expected);
  }
}

}  // namespace
}  // namespace quarvel
