// Clipboard transfer of persistable objects (windows build only).
#include <windows.h>

#include <cstring>
#include <string>

#include "base/strings.h"
#include "persist/binary_filer.h"
#include "persist/memory_streams.h"
#include "persist/persistent.h"

namespace quarvel {

namespace {

constexpr const char* kCannotOpenClipboard = "Cannot open clipboard";

UINT RegisteredFormat(const std::string& name) {
  UINT format = RegisterClipboardFormatW(reinterpret_cast<LPCWSTR>(Utf8ToUtf16(name).c_str()));
  if (format == 0) throw EOSError("Cannot register the clipboard format " + name, GetLastError());
  return format;
}

// A movable global block holding the bytes; null when the system is out of memory.
HGLOBAL GlobalCopy(const void* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size == 0 ? 1 : size);
  if (!block) return nullptr;
  void* p = GlobalLock(block);
  if (!p) {
    GlobalFree(block);
    return nullptr;
  }
  if (size) std::memcpy(p, data, size);
  GlobalUnlock(block);
  return block;
}

// Opens the clipboard for the lifetime of the object and closes it on every path.
class TClipboardSession {
 public:
  TClipboardSession() {
    if (!OpenClipboard(nullptr)) throw EOSError(kCannotOpenClipboard, GetLastError());
  }
  ~TClipboardSession() { CloseClipboard(); }
  TClipboardSession(const TClipboardSession&) = delete;
  TClipboardSession& operator=(const TClipboardSession&) = delete;
};

// Hands a block to the clipboard, which owns it once accepted.
void Place(UINT format, HGLOBAL block) {
  if (!block) throw Exception("Out of memory");
  if (!SetClipboardData(format, block)) {
    DWORD code = GetLastError();
    GlobalFree(block);
    throw EOSError("Cannot place data on the clipboard", code);
  }
}

}  // namespace

void TClipBoardAble::CopyToClipboard() const {
  const std::string name = ClipboardFormatName();
  const UINT format = RegisteredFormat(name);
  const std::string image = SaveToString();
  TClipboardSession session;
  EmptyClipboard();
  const std::u16string text = Utf8ToUtf16(name);
  Place(CF_UNICODETEXT, GlobalCopy(text.c_str(), (text.size() + 1) * sizeof(char16_t)));
  Place(format, GlobalCopy(image.data(), image.size()));
}

void TClipBoardAble::CutToClipboard(std::unique_ptr<TClipBoardAble> object) {
  if (object) object->CopyToClipboard();
}

void TClipBoardAble::PasteFromClipboard() {
  const UINT format = RegisteredFormat(ClipboardFormatName());
  std::string image;
  {
    TClipboardSession session;
    if (!IsClipboardFormatAvailable(format)) return;
    HANDLE block = GetClipboardData(format);
    if (!block) return;
    const void* p = GlobalLock(block);
    if (!p) return;
    image.assign(static_cast<const char*>(p), GlobalSize(block));
    GlobalUnlock(block);
  }
  TReadOnlyStream stream(image);
  TBinaryReader reader(stream, 16384);
  ReadFromFiler(reader);
}

}  // namespace quarvel
