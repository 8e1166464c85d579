// The process-wide class registry: turns class names stored in files back into classes. The list
// classes (TObjectList, TIntegerList, TDoubleList) are always registered; every other class whose
// objects are read back from object lists registers itself before such a file is read.
// All functions may be called from any thread; one process-wide lock guards the registry and the
// lookup cache.
#pragma once

#include <string_view>

#include "persist/persistent.h"

namespace quarvel {

// Registers a class under its name. Registering the same class again does nothing; another class
// under a name already taken raises EFilerError "A class named <name> already exists". The class
// description must live as long as the process (StaticClass() does).
void RegisterPersistentClass(const TClassInfo& cls);
// The same under its usual name. Inline on purpose: a windows file that includes <windows.h> first
// sees this renamed by the RegisterClass macro, and it still works.
inline void RegisterClass(const TClassInfo& cls) { RegisterPersistentClass(cls); }

// The registered class of that name (compared without regard to ASCII case), or null.
const TClassInfo* GetClass(std::string_view name);
// As GetClass, raising EClassNotFound "Classe <name> non trouvée" for an unknown name.
const TClassInfo& FindClass(std::string_view name);

// FindClass through the lookup cache that object list reading uses: 256 buckets chosen by the low
// 8 bits of the sum of the name's character codes, each a sorted list of the names already seen.
const TClassInfo& FindClassCached(std::string_view name);

}  // namespace quarvel
