/*
 * Keeps the process-wide list of persistable classes and finds them by name without regard to
 * ASCII case. Each public function takes the registry's mutex and then forwards to the one
 * TClassRegistry instance. Register and Get first add the three list classes, once, so that they
 * are found even when no code registered them. FindCached sits in front of Find: 256 sorted
 * buckets keyed by exact spelling, with the linear case-blind search only on a miss.
 */
#include "persist/class_registry.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "persist/object_list.h"
#include "persist/value_lists.h"

namespace quarvel {

namespace {

constexpr const char* kClassNotFound = "Classe %s non trouvée";
constexpr const char* kDuplicateClass = "A class named %s already exists";

class TClassRegistry {
 public:
  // Everything below runs under this lock.
  std::mutex Lock;

  void Register(const TClassInfo& cls) {
    RegisterBuiltins();
    // Builtins go in first, so a class that claims one of their names raises the duplicate error.
    Add(cls);
  }

  const TClassInfo* Get(std::string_view name) {
    RegisterBuiltins();
    for (const TClassInfo* c : classes_)
      if (SameTextAscii(c->Name, name)) return c;
    return nullptr;
  }

  const TClassInfo& Find(std::string_view name) {
    const TClassInfo* c = Get(name);
    if (!c) throw EClassNotFound(Format(kClassNotFound, std::string(name).c_str()));
    return *c;
  }

  const TClassInfo& FindCached(std::string_view name) {
    auto& bucket = cache_[BucketOf(name)];
    // The bucket is kept sorted by exact byte order, which lower_bound needs; emplace at the found
    // position keeps that order.
    auto at = std::lower_bound(bucket.begin(), bucket.end(), name,
                               [](const auto& entry, std::string_view key) { return entry.first < key; });
    // A hit skips the linear search; the compare is case-sensitive, so a case variant misses and
    // goes through Find.
    if (at != bucket.end() && at->first == name) return *at->second;
    const TClassInfo& cls = Find(name);
    // Only the class's own spelling is kept, so that a file full of case variants of a name
    // cannot grow the cache.
    if (name == cls.Name) bucket.emplace(at, std::string(name), &cls);
    return cls;
  }

 private:
  // The list classes are registered here rather than by static registrars, which a static library
  // link would drop together with any object file nothing else refers to.
  void RegisterBuiltins() {
    if (builtinsDone_) return;
    builtinsDone_ = true;
    Add(TObjectList::StaticClass());
    Add(TIntegerList::StaticClass());
    Add(TDoubleList::StaticClass());
  }

  void Add(const TClassInfo& cls) {
    for (const TClassInfo* c : classes_) {
      if (!SameTextAscii(c->Name, cls.Name)) continue;
      // Registering the same description again is a no-op, but "TFoo" and "tfoo" from two
      // descriptions collide.
      if (c == &cls) return;
      throw EFilerError(Format(kDuplicateClass, cls.Name));
    }
    classes_.push_back(&cls);
  }

  static uint8_t BucketOf(std::string_view name) {
    uint32_t sum = 0;
    // ASCII names sum their bytes; others sum UTF-16 code units, so a name's bucket does not
    // depend on how many UTF-8 bytes a character takes.
    bool ascii = std::all_of(name.begin(), name.end(), [](char ch) { return static_cast<uint8_t>(ch) < 0x80; });
    if (ascii) {
      for (char ch : name) sum += static_cast<uint8_t>(ch);
    } else {
      for (char16_t unit : Utf8ToUtf16(name)) sum += unit;
    }
    // Keeps the low 8 bits: "Ab" sums to 65 + 98 = 163, bucket 163; a sum of 300 gives bucket 44.
    return static_cast<uint8_t>(sum);
  }

  bool builtinsDone_ = false;
  std::vector<const TClassInfo*> classes_;
  std::array<std::vector<std::pair<std::string, const TClassInfo*>>, 256> cache_;
};

TClassRegistry& Registry() {
  // Built on first use; C++ makes that construction thread-safe, before any caller takes Lock.
  static TClassRegistry registry;
  return registry;
}

}  // namespace

void RegisterPersistentClass(const TClassInfo& cls) {
  TClassRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Register(cls);
}

const TClassInfo* GetClass(std::string_view name) {
  TClassRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  return r.Get(name);
}

const TClassInfo& FindClass(std::string_view name) {
  TClassRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  return r.Find(name);
}

const TClassInfo& FindClassCached(std::string_view name) {
  TClassRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  return r.FindCached(name);
}

}  // namespace quarvel
