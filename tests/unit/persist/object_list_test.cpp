/*
 * Tests TObjectList as a persistable container. The tests cover its binary image through
 * TBinaryWriter and TBinaryReader, how a read replaces items and calls an optional hook, and
 * cleanup on damaged data. They also cover the shared and owning modes, Assign, editing, sorting,
 * and the class registry that reading uses to create items by name. Test items are TListPoint
 * objects that count their live instances. The fixture compares this count before and after each
 * test, so every item a list creates must be freed exactly once.
 */
#include "persist/object_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "persist/binary_filer.h"
#include "persist/class_registry.h"
#include "persist/memory_streams.h"
#include "persist/value_lists.h"
#include "test_support.h"

namespace quarvel {
namespace {

// A persistable item: version, an integer, a string. Counts its live instances so that tests see
// what the list freed.
class TListPoint : public TReadWriteAble {
  QUARVEL_CLASS(TListPoint, TReadWriteAble)

 public:
  // Shared by TListPoint and TListPointEx, whose inherited constructors also run these increments.
  static inline int Live = 0;
  TListPoint() { ++Live; }
  TListPoint(int32_t x, std::string tag = {}) : X(x), Tag(std::move(tag)) { ++Live; }
  ~TListPoint() override { --Live; }

  int32_t X = 0;
  std::string Tag;
  int32_t StoredVersion = 0;  // written instead of 0, to produce damaged data

  // Writes base fields first, then version, X and Tag. ReadFromFiler must read them in this same
  // order.
  void WriteToFiler(TVirtualWriter& writer) const override {
    TReadWriteAble::WriteToFiler(writer);
    writer.WriteVersion(StoredVersion);
    writer.WriteInteger("X", X);
    writer.WriteString("Tag", Tag);
  }
  void ReadFromFiler(TVirtualReader& reader) override {
    TReadWriteAble::ReadFromFiler(reader);
    // An unknown stored version fails here. The damaged-list cases expect EBadData with a message
    // naming TListPoint and the version found.
    CheckArchiveVersion(reader.ReadVersion(), ClassName());
    X = reader.ReadInteger("X");
    Tag = reader.ReadString("Tag");
  }
};

// A descendant: another class for the class table and for Assign.
class TListPointEx : public TListPoint {
  // Registered as a class of its own, so a list holding it stores a second class name, and Assign
  // treats it as a different class from TListPoint.
  QUARVEL_CLASS(TListPointEx, TListPoint)

 public:
  using TListPoint::TListPoint;
};

// An object the list can hold but not persist.
class TListPlain : public TObject {
  // Not a TReadWriteAble, so a list writes it as no item. A stored TListPlain name also cannot be
  // created on read.
  QUARVEL_CLASS_NO_CREATE(TListPlain, TObject)
};

class ObjectListTest : public ::testing::Test {
 protected:
  // Reading finds item classes by their stored names, so all three must be registered before any
  // test reads. Once per suite is enough, and a repeat registration is ignored.
  static void SetUpTestSuite() {
    RegisterClass(TListPoint::StaticClass());
    RegisterClass(TListPointEx::StaticClass());
    RegisterClass(TListPlain::StaticClass());
  }
  // Local TListPoint objects in a test body are destroyed before TearDown runs. So only items
  // created with new and left unfreed, or freed twice, change the count.
  void SetUp() override { live_ = TListPoint::Live; }
  void TearDown() override { EXPECT_EQ(TListPoint::Live, live_) << "items leaked or freed twice"; }

  static std::string Image(const TReadWriteAble& object) {
    TBlockStringStream stream;
    {
      TBinaryWriter writer(stream);
      object.WriteToFiler(writer);
    }
    return stream.AsAnsiString();
  }
  static void Read(TObjectList& list, const std::string& bytes, const TObjectReadHook& hook = nullptr) {
    TReadOnlyStream stream(bytes);
    TBinaryReader reader(stream);
    list.ReadFromFilerWithHook(reader, hook);
  }
  // The X of each item, "-" for none.
  static std::string Xs(const TObjectList& list) {
    std::string out;
    for (int32_t i = 0; i < list.Count(); ++i) {
      if (!out.empty()) out += ' ';
      // dynamic_cast gives null for both an empty slot and a TListPlain, so both print "-".
      auto* p = dynamic_cast<TListPoint*>(list[i]);
      out += p ? std::to_string(p->X) : "-";
    }
    return out;
  }

 private:
  int live_ = 0;
};

// The item values of TListPoint with an ASCII tag.
std::string PointBytes(int8_t x, const std::string& tag) {
  return Bytes({0x02, 0x00, 0x02, static_cast<uint8_t>(x), 0x14, static_cast<int>(tag.size()), 0, 0, 0}) + tag;
}

TEST_F(ObjectListTest, BinaryFormNamesEachClassOnceAndWritesNoneAsFalseAndZero) {
  TListPoint a(1, "a"), b(2, "b"), c(3, "c");
  TListPointEx d(4, "d");
  TListPlain plain;

  TObjectList empty;
  EXPECT_EQ(Image(empty), Bytes({0x02, 0x00, 0x01, 0x00}));

  TObjectList two;
  two.Add(&a);
  two.Add(&b);
  // Only the first TListPoint carries the class name. The second item's entry has none, since the
  // class is already in the table.
  EXPECT_EQ(Image(two), Bytes({0x02, 0x00, 0x01, 0x14, 0x0A, 0, 0, 0}) + "TListPoint" + PointBytes(1, "a") +
                            Bytes({0x02, 0x00}) + PointBytes(2, "b") + Bytes({0x00}));

  // None and a non-persistable object are the same entry: 08 02 00.
  TObjectList mixed;
  // d appears twice and c comes after d. So the image names TListPointEx when it is first met, and
  // later entries refer back to classes already named.
  for (TObject* item : std::initializer_list<TObject*>{&a, nullptr, &d, &plain, &c, &d}) mixed.Add(item);
  EXPECT_EQ(Image(mixed), Bytes({0x02, 0x00, 0x01, 0x14, 0x0A, 0, 0, 0}) + "TListPoint" + PointBytes(1, "a") +
                              Bytes({0x08, 0x02, 0x00, 0x14, 0x0C, 0, 0, 0}) + "TListPointEx" + PointBytes(4, "d") +
                              Bytes({0x08, 0x02, 0x00, 0x02, 0x00}) + PointBytes(3, "c") + Bytes({0x02, 0x01}) +
                              PointBytes(4, "d") + Bytes({0x00}));

  TObjectList back;
  Read(back, Image(mixed));
  // The non-persistable object comes back as none. Only persistable items keep their values.
  ASSERT_EQ(Xs(back), "1 - 4 - 3 4");
  EXPECT_EQ(&back[0]->ClassType(), &TListPoint::StaticClass());
  EXPECT_EQ(&back[2]->ClassType(), &TListPointEx::StaticClass());
  EXPECT_EQ(&back[5]->ClassType(), &TListPointEx::StaticClass());
  EXPECT_EQ(static_cast<TListPoint*>(back[4])->Tag, "c");
  // A list filled by reading owns the items it created. FreeItems below is needed for the
  // fixture's live count to balance.
  EXPECT_FALSE(back.Shared());
  back.FreeItems();
}

TEST_F(ObjectListTest, ReadingReplacesTheItemsAndCallsTheHookBeforeEachItemReads) {
  TListPoint a(7, "x"), b(8, "y");
  TObjectList source;
  source.Add(&a);
  source.Add(nullptr);
  source.Add(&b);

  TObjectList list;
  list.Add(new TListPoint(99));  // freed by the read
  std::vector<int32_t> seen;
  // The hook receives each created item. The none entry in the middle creates no item and makes no
  // call.
  Read(list, Image(source), [&](TReadWriteAble& item) { seen.push_back(static_cast<TListPoint&>(item).X); });
  EXPECT_EQ(Xs(list), "7 - 8");
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 0}));  // called twice, before the values were read
  list.FreeItems();

  // A shared list forgets its items instead of freeing them, and becomes owning.
  TListPoint kept(5);
  // Starts shared, holding a stack object that reading must not free.
  TObjectList shared(TObjectList::kShared);
  shared.Add(&kept);
  Read(shared, Image(source));
  // The read switched the list to owning, which lets FreeItems below free the items the read
  // created.
  EXPECT_FALSE(shared.Shared());
  EXPECT_EQ(Xs(shared), "7 - 8");
  EXPECT_EQ(kept.X, 5);
  shared.FreeItems();
}

TEST_F(ObjectListTest, DamagedListsFailWithTheProgramsMessagesAndLeaveNothingBehind) {
  const std::string name = Bytes({0x14, 0x0A, 0, 0, 0}) + "TListPoint";
  const std::string good = name + PointBytes(1, "a");
  std::string nested;  // 70 lists, each the only item of the previous one
  // 70 levels of nested lists are refused as broken rather than read.
  for (int i = 0; i < 70; ++i) nested += Bytes({0x02, 0x00, 0x01, 0x14, 0x0B, 0, 0, 0}) + "TObjectList";
  struct Case {
    const char* what;
    std::string bytes;
    std::string exceptionClass;
    std::string message;
  };
  // Most damage in these cases is reported with this one message, leading space included. Only the
  // unknown class, the list version and the item version cases get their own message.
  const std::string broken = " ObjectList detected a broken item persistence.";
  const Case cases[] = {
      {"class index before any class name", Bytes({0x02, 0x00, 0x01, 0x02, 0x00}) + PointBytes(1, "a") + Bytes({0}),
       "EBadData", broken},
      {"class index beyond the table", Bytes({0x02, 0x00, 0x01}) + good + Bytes({0x02, 0x01}) + PointBytes(2, "b"),
       "EBadData", broken},
      {"negative class index", Bytes({0x02, 0x00, 0x01}) + good + Bytes({0x02, 0xFF}), "EBadData", broken},
      {"class name stored as UTF-16",
       Bytes({0x02, 0x00, 0x01, 0x12, 0x0A, 0, 0, 0}) + std::string("T\0L\0i\0s\0t\0P\0o\0i\0n\0t\0", 20), "EBadData",
       broken},
      {"stored object reference", Bytes({0x02, 0x00, 0x01}) + good + Bytes({0x08, 0x04, 0x78, 0x56, 0x34, 0x12, 0}),
       "EBadData", broken},
      {"unexpected tag where an item starts", Bytes({0x02, 0x00, 0x01}) + good + Bytes({0x13}), "EBadData", broken},
      {"end of data where an item starts", Bytes({0x02, 0x00, 0x01}) + good, "EBadData", broken},
      {"unknown class", Bytes({0x02, 0x00, 0x01, 0x14, 0x05, 0, 0, 0}) + "TNope" + Bytes({0}), "EClassNotFound",
       "Classe TNope non trouvée"},
      {"class without a constructor", Bytes({0x02, 0x00, 0x01, 0x14, 0x0A, 0, 0, 0}) + "TListPlain" + Bytes({0}),
       "EBadData", broken},
      {"list version", Bytes({0x02, 0x01, 0x01, 0x00}), "EBadData",
       "ObjectList.ReadFromFiler : unknown archive version 1"},
      {"item version", Bytes({0x02, 0x00, 0x01}) + good + Bytes({0x02, 0x00, 0x02, 0x03, 0x02, 0x01}),
       "EBadData", "TListPoint.ReadFromFiler : unknown archive version 3"},
      {"lists nested beyond reason", nested, "EBadData", broken},
  };
  // Every case starts from a list that owns one heap item, so the failed read must also free that
  // item.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TObjectList list;
    list.Add(new TListPoint(1));
    try {
      Read(list, c.bytes);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), c.exceptionClass);
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(list.Count(), 0);  // emptied, and every item read so far freed (the fixture checks)
  }
}

TEST_F(ObjectListTest, SharedListsRefuseToFreeTheirItems) {
  TListPoint a(1);
  // CreateShared returns a list in shared mode, which refuses both FreeItems and FreeWithItems
  // below.
  auto shared = TObjectList::CreateShared();
  shared->Add(&a);
  try {
    shared->FreeItems();
    FAIL();
  } catch (const EListErrorSharedViolation& e) {
    EXPECT_EQ(e.Message(), "TObjectList is a SHARED list, item destruction is NOT allowed.");
  }
  EXPECT_THROW(TObjectList::FreeWithItems(std::move(shared)), EListErrorSharedViolation);
  // The refused calls left a neither freed nor changed.
  EXPECT_EQ(a.X, 1);

  auto owning = std::make_unique<TObjectList>();
  owning->Add(new TListPoint(1));
  owning->Add(nullptr);
  owning->Add(new TListPoint(2));
  // An owning list is freed together with its items, with an empty slot among them. A null list is
  // accepted too.
  TObjectList::FreeWithItems(std::move(owning));
  TObjectList::FreeWithItems(nullptr);
}

TEST_F(ObjectListTest, AssignOfObjectsCopiesThroughTheImageOfTheSameClassOnly) {
  TListPoint a(3, "three"), b;
  // Copies through the object's image, so both X and Tag arrive in b.
  b.Assign(&a);
  EXPECT_EQ(b.X, 3);
  EXPECT_EQ(b.Tag, "three");
  b.Assign(&b);
  EXPECT_EQ(b.X, 3);

  TListPointEx ex(4);
  TListPlain plain;
  // A null source, a descendant and an unrelated class each raise EConvertError. The class check
  // is exact, not an inheritance test.
  struct Case {
    const TObject* source;
    std::string message;
  } cases[] = {
      {nullptr, "TListPoint.Assign: got a nil!"},
      {&ex, "TListPoint.Assign: got wrong class type!"},  // a descendant is another class
      {&plain, "TListPoint.Assign: got wrong class type!"},
  };
  for (const Case& c : cases) {
    try {
      b.Assign(c.source);
      ADD_FAILURE() << c.message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_EQ(b.X, 3);
}

TEST_F(ObjectListTest, AssignOfListsCopiesDeepOrSharesAsTheSourceSays) {
  TListPoint a(1, "a"), b(2, "b");

  // From an owning list: new items with the same values.
  TObjectList owning;
  owning.Add(&a);
  owning.Add(nullptr);
  owning.Add(&b);
  TObjectList deep;
  deep.Add(new TListPoint(42));  // freed by Assign
  // From an owning list, the target gets new items holding the same values, with the empty slot
  // kept in place.
  deep.Assign(&owning);
  EXPECT_EQ(Xs(deep), "1 - 2");
  EXPECT_NE(deep[0], &a);
  EXPECT_FALSE(deep.Shared());

  // From a shared plain list: the same items, and the target becomes shared.
  TObjectList shared(TObjectList::kShared);
  shared.Add(&a);
  shared.Add(&b);
  deep.Assign(&shared);  // frees the deep copies
  // From a shared source, the target takes the same pointers and becomes shared, so it must never
  // free them.
  EXPECT_TRUE(deep.Shared());
  EXPECT_EQ(deep.Count(), 2);
  EXPECT_EQ(deep[0], &a);
  EXPECT_EQ(deep[1], &b);

  // A shared target forgets its items; from nothing it ends empty.
  deep.Assign(nullptr);
  EXPECT_EQ(deep.Count(), 0);
  EXPECT_EQ(a.X, 1);
  deep.Assign(&deep);

  TIntegerList integers;
  TObjectList target;
  try {
    // A value list is not a TObjectList, so Assign refuses it with EConvertError.
    target.Assign(&integers);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "TObjectList.Assign: got wrong class type!");
  }
}

TEST_F(ObjectListTest, EditingOperationsKeepOrderCountAndCapacity) {
  std::vector<std::unique_ptr<TListPoint>> pool;
  for (int i = 0; i < 10; ++i) pool.push_back(std::make_unique<TListPoint>(i));
  auto p = [&](int i) { return pool[static_cast<size_t>(i)].get(); };

  // Records the capacity while adding 21 items, only when it changes: the list grows to 8, then
  // 20, then 38.
  TObjectList grown;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 21; ++i) {
    EXPECT_EQ(grown.Add(nullptr), i);
    if (capacities.empty() || capacities.back() != grown.Capacity()) capacities.push_back(grown.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{8, 20, 38}));

  // Holds pointers owned by pool, which frees them. The list never does.
  TObjectList list;
  for (int i = 0; i < 5; ++i) list.Add(p(i));
  EXPECT_EQ(Xs(list), "0 1 2 3 4");

  struct Step {
    const char* what;
    std::function<void()> apply;
    std::string after;
  };
  TObjectList other;
  other.Add(p(7));
  other.Add(p(8));
  other.Add(p(9));
  TObject* popped = nullptr;
  // The steps run in order on one list, each starting from the result of the step before. Move
  // removes the item and inserts it at the target, and a target past the end appends it. Remove
  // returns the index the item had, or -1. AddList and AddItems return the index of the first item
  // added, and AddList of nothing returns 0. AddRange takes both bounds inclusive. SetCount pads
  // with nulls, truncates, and treats a negative count as zero. SetCapacity below the count
  // truncates, and Pack removes nulls.
  const Step steps[] = {
      {"Insert", [&] { list.Insert(1, p(5)); }, "0 5 1 2 3 4"},
      {"Delete", [&] { list.Delete(0); }, "5 1 2 3 4"},
      {"Remove", [&] { EXPECT_EQ(list.Remove(p(2)), 2); }, "5 1 3 4"},
      {"Remove absent", [&] { EXPECT_EQ(list.Remove(p(9)), -1); }, "5 1 3 4"},
      {"Exchange", [&] { list.Exchange(0, 3); }, "4 1 3 5"},
      {"ExchangeItems", [&] { list.ExchangeItems(p(1), p(5)); }, "4 5 3 1"},
      {"Move forward", [&] { list.Move(0, 2); }, "5 3 4 1"},
      {"Move back", [&] { list.Move(3, 0); }, "1 5 3 4"},
      {"Move past the end", [&] { list.Move(1, 10); }, "1 3 4 5"},
      {"MoveToEnd", [&] { list.MoveToEnd(p(3)); }, "1 4 5 3"},
      {"MoveToEnd of the last", [&] { list.MoveToEnd(p(3)); }, "1 4 5 3"},
      {"AddList", [&] { EXPECT_EQ(list.AddList(&other), 4); }, "1 4 5 3 7 8 9"},
      {"AddList of nothing", [&] { EXPECT_EQ(list.AddList(nullptr), 0); }, "1 4 5 3 7 8 9"},
      {"AddRange", [&] { list.AddRange(other, 1, 2); }, "1 4 5 3 7 8 9 8 9"},
      {"AddItems of itself", [&] { EXPECT_EQ(list.AddItems(list.Data(), 2), 9); }, "1 4 5 3 7 8 9 8 9 1 4"},
      {"AddItems of none", [&] { list.AddItems(nullptr, 0); }, "1 4 5 3 7 8 9 8 9 1 4"},
      {"Pop", [&] { popped = list.Pop(); }, "1 4 5 3 7 8 9 8 9 1"},
      {"SetCount up", [&] { list.SetCount(12); }, "1 4 5 3 7 8 9 8 9 1 - -"},
      {"SetItems", [&] { list.SetItems(10, p(6)); }, "1 4 5 3 7 8 9 8 9 1 6 -"},
      {"Pack", [&] { list.Pack(); }, "1 4 5 3 7 8 9 8 9 1 6"},
      {"SetCount down", [&] { list.SetCount(3); }, "1 4 5"},
      {"SetCapacity below the count", [&] { list.SetCapacity(2); }, "1 4"},
      {"SetCount negative", [&] { list.SetCount(-4); }, ""},
  };
  for (const Step& s : steps) {
    s.apply();
    EXPECT_EQ(Xs(list), s.after) << s.what;
    // After every step, capacity must stay at or above the count.
    EXPECT_GE(list.Capacity(), list.Count()) << s.what;
  }
  // Pop returned the last item, 4. On the now empty list, it returns null.
  EXPECT_EQ(popped, p(4));
  EXPECT_EQ(list.Pop(), nullptr);
  EXPECT_EQ(list.IndexOf(p(1)), -1);
  EXPECT_TRUE(TObjectList::IsEmpty(&list));
  EXPECT_TRUE(TObjectList::IsEmpty(nullptr));
  EXPECT_FALSE(TObjectList::IsEmpty(&other));
  EXPECT_TRUE(other.Contains(p(8)));
  // A range is refused when its start passes its end, or when its end passes the last index, which
  // is 2 for three items.
  EXPECT_THROW(list.AddRange(other, 2, 1), EAssertionFailed);
  EXPECT_THROW(list.AddRange(other, 0, 3), EAssertionFailed);
  // Exchanging by pointer needs both items in the list, and p(0) is not in it.
  EXPECT_THROW(list.ExchangeItems(p(7), p(0)), EAssertionFailed);
  other.Clear();
  EXPECT_EQ(other.Count(), 0);
  // Clear brings capacity to 0 as well as the count.
  EXPECT_EQ(other.Capacity(), 0);
}

TEST_F(ObjectListTest, SortOrdersByTheCompareAndStableSortKeepsEqualItemsInOrder) {
  // The fixed seed keeps the data repeatable. Keys fall in 0..9, so larger lists hold many equal
  // keys.
  std::mt19937 random(12345);
  for (int n : {0, 1, 2, 3, 17, 200, 1000}) {
    SCOPED_TRACE(n);
    std::vector<std::unique_ptr<TListPoint>> pool;
    TObjectList list;
    for (int i = 0; i < n; ++i) {
      // Few distinct keys, so that there are many equal ones; the tag records the original order.
      pool.push_back(std::make_unique<TListPoint>(static_cast<int32_t>(random() % 10), std::to_string(i)));
      list.Add(pool.back().get());
    }
    auto byX = [](TObject* a, TObject* b) { return static_cast<TListPoint*>(a)->X - static_cast<TListPoint*>(b)->X; };
    // The context pointer reaches the compare unchanged; here it is a call counter.
    auto byXWithContext = [](void* context, TObject* a, TObject* b) {
      ++*static_cast<int*>(context);
      return static_cast<TListPoint*>(a)->X - static_cast<TListPoint*>(b)->X;
    };
    for (bool ascending : {true, false}) {
      // std::stable_sort gives the expected order. For descending the arguments are swapped, so
      // equal keys still keep their original order rather than being reversed.
      std::vector<TObject*> expected(list.Data(), list.Data() + n);
      std::stable_sort(expected.begin(), expected.end(),
                       [&](TObject* a, TObject* b) { return ascending ? byX(a, b) < 0 : byX(b, a) < 0; });

      TObjectList stable;
      stable.AddList(&list);
      int calls = 0;
      stable.StableSort(byXWithContext, &calls, ascending);
      EXPECT_EQ(std::vector<TObject*>(stable.Data(), stable.Data() + n), expected);
      // A list of 0 or 1 item is sorted without a single compare.
      EXPECT_EQ(calls > 0, n > 1);

      TObjectList quick;
      quick.AddList(&list);
      // Sort is not stable, so it is checked only for key order and for holding the same items.
      quick.Sort(byX, ascending);
      std::vector<TObject*> sorted(quick.Data(), quick.Data() + n);
      std::vector<int32_t> keys, expectedKeys;
      for (TObject* o : sorted) keys.push_back(static_cast<TListPoint*>(o)->X);
      for (TObject* o : expected) expectedKeys.push_back(static_cast<TListPoint*>(o)->X);
      EXPECT_EQ(keys, expectedKeys);
      std::sort(sorted.begin(), sorted.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(sorted, expected);  // the same items
    }
  }
}

TEST_F(ObjectListTest, RegistryFindsClassesByNameAndRefusesAnotherClassUnderATakenName) {
  EXPECT_EQ(&FindClass("TObjectList"), &TObjectList::StaticClass());
  // The lowercase name finds TIntegerList, so lookup ignores case.
  EXPECT_EQ(&FindClass("tintegerlist"), &TIntegerList::StaticClass());
  EXPECT_EQ(&FindClassCached("TDoubleList"), &TDoubleList::StaticClass());
  EXPECT_EQ(&FindClassCached("TDoubleList"), &TDoubleList::StaticClass());
  // GetClass answers null for an unknown name, where FindClassCached throws EClassNotFound.
  EXPECT_EQ(GetClass("TNothing"), nullptr);
  try {
    FindClassCached("TUnknown");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message(), "Classe TUnknown non trouvée");
  }
  RegisterClass(TListPoint::StaticClass());  // again: nothing happens
  // A different class record under a taken name is refused with EFilerError, and the original
  // registration stays.
  static const TClassInfo impostor{"TListPoint", &TReadWriteAble::StaticClass(), &ConstructInstance<TListPoint>};
  EXPECT_THROW(RegisterClass(impostor), EFilerError);
  EXPECT_EQ(&FindClass("TListPoint"), &TListPoint::StaticClass());
  // InheritsFrom follows the ancestor chain upward only.
  EXPECT_TRUE(TListPointEx::StaticClass().InheritsFrom(TReadWriteAble::StaticClass()));
  EXPECT_FALSE(TListPoint::StaticClass().InheritsFrom(TListPointEx::StaticClass()));
}

}  // namespace
}  // namespace quarvel
