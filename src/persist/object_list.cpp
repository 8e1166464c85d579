/*
 * Writes and reads object lists item by item and implements TObjectList on top of a vector of raw
 * pointers. WriteObjectItems emits version 0 and, per item, either a class header plus the item's
 * values or a null marker. ReadObjectItems is the exact inverse: it limits nesting depth with a
 * per-thread counter, has the target list empty itself and become owning, rebuilds the table of
 * classes in order of first appearance, and frees everything appended so far if any step throws.
 * TObjectList keeps its own capacity_ beside the vector's, which drives its growth steps; Assign
 * either shares the source's items or deep-copies them through the base class.
 */
#include "persist/object_list.h"

#include <algorithm>

#include "base/strings.h"
#include "persist/class_registry.h"

namespace quarvel {

namespace {

// One message for every structural fault in item data, including nesting that is too deep.
constexpr const char* kBrokenPersistence = " ObjectList detected a broken item persistence.";
constexpr const char* kSharedViolation = "%s is a SHARED list, item destruction is NOT allowed.";
constexpr const char* kListName = "ObjectList";

// Object lists may hold object lists. Legitimate files nest them a level or two; a hostile file
// could nest them until the stack runs out.
constexpr int kMaxListNesting = 64;
// Counts the ReadObjectItems calls currently active on this thread, so reads running in other
// threads do not add to each other's depth.
thread_local int listNesting = 0;

constexpr int Tag(TValueType type) { return static_cast<int>(type); }

// The constructor throws before incrementing, and a destructor never runs for a failed
// constructor, so a refused level leaves the counter balanced: at depth 64 the 65th nested read
// throws and the counter stays 64 until the outer guards unwind.
struct TNestingGuard {
  TNestingGuard() {
    if (listNesting >= kMaxListNesting) throw EBadData(kBrokenPersistence);
    ++listNesting;
  }
  ~TNestingGuard() { --listNesting; }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
};

// classes gains one entry for each class-name header, in reading order, so index n means the nth
// name met; this matches the writer, which writes a name only the first time and an index
// afterwards.
void ReadItems(TVirtualReader& reader, TObjectItemAccess& list, const TObjectReadHook& hook) {
  CheckArchiveVersion(reader.ReadVersion(), kListName);
  reader.BeginList("Items");
  std::vector<const TClassInfo*> classes;
  while (!reader.EndOfList()) {
    const TClassInfo* cls = nullptr;
    // The tag of the next value, read without consuming it, decides the kind of entry: an integer
    // is a class index, a string is a class name, a boolean marks a null entry.
    switch (reader.PeekValueType()) {
      case Tag(TValueType::vaInt8):
      case Tag(TValueType::vaInt16):
      case Tag(TValueType::vaInt32): {
        // Compared unsigned, so a negative index is out of range as well.
        auto index = static_cast<uint32_t>(reader.ReadInteger("ClassID"));
        // With two classes seen, index 2 is refused, and so is -1, which arrives as 4294967295.
        if (index >= classes.size()) throw EBadData(kBrokenPersistence);
        cls = classes[index];
        break;
      }
      case Tag(TValueType::vaString):
      case Tag(TValueType::vaLString):
      case Tag(TValueType::vaUTF8String):
        // Remembered so that later items of the same class can refer to it by index.
        cls = &FindClassCached(reader.ReadString("ClassName"));
        classes.push_back(cls);
        break;
      case Tag(TValueType::vaFalse):
      case Tag(TValueType::vaTrue):
        // The boolean itself is ignored: false and true are both taken as the null-entry marker.
        reader.ReadBoolean("IsObject");
        // A stored object reference means nothing once read back; only "none" is accepted.
        if (reader.ReadInteger("RawValue") != 0) throw EBadData(kBrokenPersistence);
        list.AppendReadItem(nullptr);
        continue;
      default:
        throw EBadData(kBrokenPersistence);
    }
    // A registered class without a constructor cannot stand for an item.
    if (!cls->Create) throw EBadData(kBrokenPersistence);
    // Held in a unique_ptr until appended, so if the hook or the item's own read throws, this item
    // is destroyed here, and the caller's DiscardReadItems frees those already appended.
    std::unique_ptr<TReadWriteAble> item = cls->Create();
    if (hook) hook(*item);
    item->ReadFromFiler(reader);
    list.AppendReadItem(item.release());
  }
  reader.EndList();
}

}  // namespace

// Items A, B, A, null are written as name "A" + values, name "B" + values, ClassID 0 + values,
// then false and 0.
void WriteObjectItems(TVirtualWriter& writer, const TObjectItemAccess& list) {
  writer.WriteVersion(0);
  writer.BeginList("Items");
  std::vector<const TClassInfo*> classes;
  const int32_t count = list.ItemCount();
  for (int32_t i = 0; i < count; ++i) {
    TObject* item = list.ItemAt(i);
    // dynamic_cast of a null pointer yields null, so null entries take the same path as objects
    // that are not persistable.
    auto* persistable = dynamic_cast<TReadWriteAble*>(item);
    if (!persistable) {
      writer.WriteBoolean("IsObject", false);
      // A reference would mean nothing once read back (and a 64-bit build could not even store
      // it), and the reader refuses anything but none: a non-persistable object is written as none.
      writer.WriteInteger("RawValue", 0);
      continue;
    }
    const TClassInfo* cls = &persistable->ClassType();
    auto known = std::find(classes.begin(), classes.end(), cls);
    if (known == classes.end()) {
      classes.push_back(cls);
      writer.WriteString("ClassName", cls->Name);
    } else {
      writer.WriteInteger("ClassID", static_cast<int32_t>(known - classes.begin()));
    }
    persistable->WriteToFilerAsObject("Item", writer);
  }
  writer.EndList();
}

// The guard comes first, so depth is checked before anything is consumed, and it decrements on
// both the normal and the exceptional path. EndObject is reached only after a complete read.
void ReadObjectItems(TVirtualReader& reader, TObjectItemAccess& list, const TObjectReadHook& hook) {
  TNestingGuard nesting;
  reader.BeginObject({});
  list.BeginItemsRead();
  try {
    ReadItems(reader, list, hook);
  } catch (...) {
    // Rethrown only after the list has been emptied, so the caller never sees a half-filled list.
    list.DiscardReadItems();
    throw;
  }
  reader.EndObject();
}

// ---- TObjectList ----

void TObjectList::Grow() { SetCapacity(capacity_ + capacity_ / 2 + 8); }

// capacity_ is tracked apart from the vector: from 0, successive growths give 8, 20, 38.
int32_t TObjectList::Add(TObject* item) {
  if (Count() == capacity_) Grow();
  items_.push_back(item);
  return Count() - 1;
}

// A null list adds nothing and returns 0 whatever this list's count is.
int32_t TObjectList::AddList(const TObjectList* other) {
  if (!other) return 0;
  return AddItems(other->Data(), other->Count());
}

// For first 2 and last 4, three items are appended.
void TObjectList::AddRange(const TObjectList& other, int32_t first, int32_t last) {
  Check(first <= last, "TObjectList.AddRange: first beyond last");
  Check(first >= 0 && last < other.Count(), "TObjectList.AddRange: index out of range");
  AddItems(other.Data() + first, last - first + 1);
}

int32_t TObjectList::AddItems(TObject* const* items, int32_t n) {
  const int32_t first = Count();
  if (n <= 0) return first;
  // Copied before growing: items may point into this very list.
  std::vector<TObject*> added(items, items + n);
  // Grows to exactly the needed size, not by the Grow formula.
  if (first + n > capacity_) SetCapacity(first + n);
  items_.insert(items_.end(), added.begin(), added.end());
  return first;
}

// No range check: index must lie within 0..Count().
void TObjectList::Insert(int32_t index, TObject* item) {
  if (Count() == capacity_) Grow();
  items_.insert(items_.begin() + index, item);
}

// No range check, and the item is not freed.
void TObjectList::Delete(int32_t index) { items_.erase(items_.begin() + index); }

int32_t TObjectList::Remove(TObject* item) {
  int32_t index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

// Compares pointers only and returns the first match; null can be searched for.
int32_t TObjectList::IndexOf(const TObject* item) const {
  auto at = std::find(items_.begin(), items_.end(), item);
  return at == items_.end() ? -1 : static_cast<int32_t>(at - items_.begin());
}

void TObjectList::Exchange(int32_t i, int32_t j) {
  std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
}

void TObjectList::ExchangeItems(TObject* a, TObject* b) {
  int32_t i = IndexOf(a), j = IndexOf(b);
  Check(i >= 0 && j >= 0, "TObjectList.ExchangeItems: item not in the list");
  Exchange(i, j);
}

// For [A,B,C,D], Move(1,3) removes B to give [A,C,D]; 3 is now the count, so B is appended:
// [A,C,D,B]. Move(3,0) gives [D,A,B,C].
void TObjectList::Move(int32_t from, int32_t to) {
  if (from == to) return;
  TObject* item = items_[static_cast<size_t>(from)];
  Delete(from);
  if (to >= Count())
    items_.push_back(item);
  else
    items_.insert(items_.begin() + to, item);
}

void TObjectList::MoveToEnd(TObject* item) {
  int32_t index = IndexOf(item);
  // Count() passed as to is past the end once the item is removed, so Move appends it.
  if (index >= 0 && index != Count() - 1) Move(index, Count());
}

TObject* TObjectList::Pop() {
  if (items_.empty()) return nullptr;
  TObject* item = items_.back();
  items_.pop_back();
  return item;
}

// std::remove shifts the kept entries forward in order; erase then cuts off the tail.
void TObjectList::Pack() { items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end()); }

// capacity_ records the request even though the vector may hold more. With 10 items,
// SetCapacity(4) drops 6 references without freeing them.
void TObjectList::SetCapacity(int32_t capacity) {
  capacity = std::max(capacity, 0);
  if (capacity < Count()) items_.resize(static_cast<size_t>(capacity));
  if (capacity < capacity_) {
    items_.shrink_to_fit();
  }
  items_.reserve(static_cast<size_t>(capacity));
  capacity_ = capacity;
}

// Shrinking the count leaves capacity_ unchanged.
void TObjectList::SetCount(int32_t count) {
  count = std::max(count, 0);
  if (count > capacity_) SetCapacity(count);
  items_.resize(static_cast<size_t>(count), nullptr);
}

void TObjectList::Clear() {
  items_.clear();
  items_.shrink_to_fit();
  capacity_ = 0;
}

// Each item is taken off the list before it is deleted, so code run by its destructor no longer
// finds it there.
void TObjectList::FreeItems() {
  if (shared_) throw EListErrorSharedViolation(Format(kSharedViolation, ClassName()));
  // Freeing an item may change the list (an item that removes itself): re-read the count each time.
  while (!items_.empty()) {
    TObject* item = items_.back();
    items_.pop_back();
    delete item;
  }
  // Also releases the vector's storage and resets capacity_ to 0.
  Clear();
}

// The list is destroyed when the parameter goes out of scope, even if FreeItems throws.
void TObjectList::FreeWithItems(std::unique_ptr<TObjectList> list) {
  if (list) list->FreeItems();
}

namespace {

// Hoare partitioning around the middle entry. Loop iterations after the first work on whichever
// side was not handled by the recursive call.
template <class Compare>
void QuickSortObjects(TObject** a, int32_t l, int32_t r, const Compare& compare) {
  while (l < r) {
    int32_t i = l, j = r;
    // A middle pivot keeps already sorted input from degrading to quadratic time; l + (r - l) / 2
    // cannot overflow where (l + r) / 2 could.
    TObject* pivot = a[l + (r - l) / 2];
    do {
      // The bounds only matter for a compare function that contradicts itself.
      while (i < r && compare(a[i], pivot) < 0) ++i;
      while (j > l && compare(a[j], pivot) > 0) --j;
      // When i == j the entry equals the pivot's position; both indices step past it without a
      // swap.
      if (i <= j) {
        if (i != j) std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Recurse into the smaller part, loop on the larger: the depth stays logarithmic.
    if (j - l < r - i) {
      if (l < j) QuickSortObjects(a, l, j, compare);
      l = i;
    } else {
      if (i < r) QuickSortObjects(a, i, r, compare);
      r = j;
    }
  }
}

// Only the left run is copied to scratch, so scratch needs n/2 entries. The merge writes into a
// from the left and never overtakes j, because k equals i plus the number of right items taken.
// Right items still unmerged at the end are already in place.
template <class Compare>
void MergeSortObjects(TObject** a, TObject** scratch, size_t n, const Compare& compare) {
  if (n < 2) return;
  size_t half = n / 2;
  MergeSortObjects(a, scratch, half, compare);
  MergeSortObjects(a + half, scratch, n - half, compare);
  std::copy(a, a + half, scratch);
  size_t i = 0, j = half, k = 0;
  // Taking from the left run on ties keeps equal items in their order.
  while (i < half && j < n) a[k++] = compare(a[j], scratch[i]) < 0 ? a[j++] : scratch[i++];
  while (i < half) a[k++] = scratch[i++];
}

}  // namespace

// Descending order swaps the arguments of compare instead of negating its result.
void TObjectList::Sort(const TObjectCompare& compare, bool ascending) {
  if (Count() < 2) return;
  auto cmp = [&](TObject* a, TObject* b) { return ascending ? compare(a, b) : compare(b, a); };
  QuickSortObjects(items_.data(), 0, Count() - 1, cmp);
}

void TObjectList::StableSort(TObjectContextCompare compare, void* context, bool ascending) {
  if (Count() < 2) return;
  // The largest left run is n/2 entries; the extra slot keeps the buffer non-empty.
  std::vector<TObject*> scratch(items_.size() / 2 + 1);
  auto cmp = [&](TObject* a, TObject* b) { return ascending ? compare(context, a, b) : compare(context, b, a); };
  MergeSortObjects(items_.data(), scratch.data(), items_.size(), cmp);
}

// The list is emptied before source is examined: a null source leaves it empty instead of raising,
// and a source of another class is refused by the base after the items are already gone.
void TObjectList::Assign(const TObject* source) {
  if (source == this) return;
  if (shared_)
    Clear();
  else
    FreeItems();
  if (!source) return;
  if (const auto* list = dynamic_cast<const TObjectList*>(source)) {
    SetCapacity(list->Count());
    // Class identity is compared exactly, so subclasses on either side take the deep-copy path.
    if (list->Shared() && &list->ClassType() == &StaticClass() && &ClassType() == &StaticClass()) {
      shared_ = true;
      AddList(list);
      return;
    }
  }
  // The base class deep-copies through a binary image, and ReadFromFiler calls BeginItemsRead,
  // which makes this list owning again.
  TReadWriteAble::Assign(source);
}

// Base values first, then the items; ReadFromFilerWithHook reads in the same order.
void TObjectList::WriteToFiler(TVirtualWriter& writer) const {
  TClipBoardAble::WriteToFiler(writer);
  WriteObjectItems(writer, *this);
}

void TObjectList::ReadFromFiler(TVirtualReader& reader) { ReadFromFilerWithHook(reader, nullptr); }

void TObjectList::ReadFromFilerWithHook(TVirtualReader& reader, const TObjectReadHook& hook) {
  TClipBoardAble::ReadFromFiler(reader);
  ReadObjectItems(reader, *this, hook);
}

// A shared list only forgets its references, an owning list frees its items; afterwards the list
// owns everything the read creates.
void TObjectList::BeginItemsRead() {
  if (shared_)
    Clear();
  else
    FreeItems();
  shared_ = false;
}

// Nested owning lists are emptied recursively before FreeItems deletes them. Shared nested lists
// are skipped, since FreeItems raises on them.
void TObjectList::DiscardReadItems() {
  // Items read into nested owning lists were made by this read as well.
  for (TObject* item : items_)
    if (auto* nested = dynamic_cast<TObjectList*>(item); nested && !nested->Shared()) nested->DiscardReadItems();
  FreeItems();
}

}  // namespace quarvel
