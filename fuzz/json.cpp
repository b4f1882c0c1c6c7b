// Fuzz target of the JSON document model: Read any bytes, then Text.
//
// Besides memory safety it checks two properties the feed and the REST bodies rely on:
// writing is stable (what Text wrote reads back, into the same document, to the same text), and a
// value added with EscapeStrings becomes ASCII without control characters (DEL stays as it is) that
// reads back unchanged.
#include "mrvJSON.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);

  TmrvJSON doc;
  doc.Read(input);
  const std::string first = doc.Text();
  for (int i = 0; i < doc.Count(); ++i)
    (void)doc.Item(i)->Value();
  (void)doc.Node("price");

  // Read again into the same document, whose members are then reused.
  if (!doc.Read(first) || doc.Text() != first)
    std::abort();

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
