// Fuzz target of the JSON document model: Read any bytes, then Text.
//
// Besides memory safety it checks the properties the feed and the REST bodies rely on: handing
// members out changes nothing that is written, a held member outlives its document, writing is
// stable (what Text wrote reads back, into the same document, to the same text), a new document
// reads alike in a store another one gave up, and a value added with EscapeStrings becomes ASCII
// without control characters (DEL stays as it is) that reads back unchanged.
#include "mrvJSON.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Hands out every member below `aDocument`, as lookups do, without changing any.
void HandOutAll(const TmrvJSON &aDocument) {
  for (int i = 0; i < aDocument.Count(); ++i) {
    const ImrvObjectJSON member = aDocument.Item(i);
    if (aDocument.Node(member->Name()) == nullptr)
      std::abort(); // a member is found by its own name
    if (const ImrvJSON child = member->ChildJSON())
      HandOutAll(*child);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);

  TmrvJSON doc;
  doc.Read(input);
  const std::string first = doc.Text();
  for (int i = 0; i < doc.Count(); ++i)
    (void)doc.Item(i)->Value();
  (void)doc.Node("price");

  // Handing members out changes nothing that is written.
  HandOutAll(doc);
  if (doc.Text() != first)
    std::abort();

  // Read again into the same document, whose store is then reused; a member held from the
  // first reading keeps its value past the second and past the document.
  ImrvObjectJSON held = doc.Count() > 0 ? doc.Item(doc.Count() - 1) : nullptr;
  const std::string heldValue = held ? held->Value() : std::string();
  if (!doc.Read(first) || doc.Text() != first)
    std::abort();
  if (held && held->Value() != heldValue)
    std::abort();
  {
    TmrvJSON other;
    other.Read(first);
    if (other.Count() > 0)
      held = other.Item(0);
  }
  if (held)
    (void)held->Value(); // the document it came from is gone
  {
    // A new document takes over the store one given up before it left: it reads the same.
    {
      TmrvJSON given;
      given.Read(input);
    }
    TmrvJSON again;
    again.Read(input);
    if (again.Text() != first)
      std::abort();
  }

  TmrvJSON body;
  body.SetEscapeStrings(true);
  const ImrvObjectJSON member = body.AddPair("k", input);
  const std::string escaped = member->Value();
  for (const char c : escaped)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 127)
      std::abort();
  if (!member->Quoted()) // began with "{" or "[": written raw by design
    return 0;
  TmrvJSON back;
  if (!back.Read(body.Text()) || !back.Node("k") || back.Node("k")->Value() != escaped)
    std::abort();
  return 0;
}
