// JSON document model: a small, forgiving reader and a compact writer over a member list.
//
// Values are kept as the text that stood in the source: a string value is exactly what was
// between its quotes (escape sequences are not decoded) and a number is its source text, so
// that reading a document and writing it again reproduces the input in compact form. Reading
// never raises; malformed text leaves the members that were complete up to the error.
//
// Text is UTF-8 in std::string; escaping (when asked for) works on 16-bit code units so that
// a character outside the basic plane becomes two \u escapes, as peers expect of JSON.
#pragma once

#include "mrvBase_Classes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

/// Kind of a member; stored in one byte, ordinals fixed.
enum TmrvJSONtype : std::uint8_t {
  mrvJSONUndefined = 0,
  mrvJSONObject = 1,
  mrvJSONList = 2,
  mrvJSONString = 3,
  mrvJSONNumber = 4,
  mrvJSONBoolean = 5,
  mrvJSONNull = 6,
};

class TmrvJSON;
class TmrvObjectJSON;

/// Shared handles: a lookup hands one out (null when absent); a handle kept by a caller keeps
/// its member (or document) alive after the document dropped it.
using ImrvJSON = std::shared_ptr<TmrvJSON>;
using ImrvObjectJSON = std::shared_ptr<TmrvObjectJSON>;

/// The scalar value of a member: text, or a number added by the program.
using TmrvJSONValue = std::variant<std::string, std::int32_t, std::int64_t, double>;

/// A negative index given to `Item`: the only error that reaches a caller of the model.
class TmrvJSONListError : public TmrvException {
public:
  using TmrvException::TmrvException;
};

/// Deepest nesting of objects and arrays that `Read` accepts; deeper text fails that read
/// like any malformed text instead of exhausting the stack.
inline constexpr int MaxJSONDepth = 512;

/// `aText` (UTF-8) escaped per 16-bit code unit: \b \t \n \f \r, backslash before quote,
/// slash and backslash, other controls and every unit from 128 up as \u and four upper-case
/// hexadecimal digits (a character outside the basic plane gives its two surrogates). Bytes
/// that are not valid UTF-8 count as U+FFFD, so the result is always plain ASCII.
std::string JSONEscape(std::string_view aText);

/// A string value as the document keeps it (escapes as written between the quotes) decoded to
/// UTF-8 text, e.g. for a message shown to the user ("\u003e" is ">"). A broken escape is kept
/// as it stands; a lone surrogate becomes U+FFFD.
std::string JSONUnescape(std::string_view aText);

/// Reads `aText` into `aDocument` only when, after leading blanks, it is a JSON object (`aOpen`
/// '{') or array ('['): false for anything else (an HTML page, a cut or empty answer), which the
/// forgiving reader would take in part. For answers whose shape is known.
bool ReadJSONShaped(const std::string &aText, char aOpen, TmrvJSON &aDocument);

/// The value of member `aName` of an object as the document keeps it (a string as written
/// between its quotes, a number or literal as written), or "" when the object or the member is
/// absent. For comparing with the exchange's codes and ids.
std::string JSONMember(const ImrvObjectJSON &aObject, std::string_view aName);
/// The same for a member of a document's root.
std::string JSONMember(const TmrvJSON &aDocument, std::string_view aName);
/// The value of a member as text: a string decoded from its escapes, null as "", a number or
/// literal as written; "" when the member is absent.
std::string JSONText(const ImrvObjectJSON &aMember);
/// `JSONText` of member `aName` of an object; "" when the object is absent.
std::string JSONMemberText(const ImrvObjectJSON &aObject, std::string_view aName);

/// Where a document read from text keeps that text and its members (defined with the reader).
class TmrvJSONStore;

/// One member of a document: a name, a kind, a scalar value and, for object and array
/// members, a child document made on first demand.
///
/// A member read from text is made when a lookup first hands it out, inside the store of its
/// document; its name and value are views of the kept text until they are changed, and its
/// handle keeps the whole store alive. A member made by the program owns its text.
class TmrvObjectJSON {
public:
  TmrvObjectJSON() = default;
  TmrvObjectJSON(std::string aName, TmrvJSONtype aType, TmrvJSONValue aValue)
      : FValue(std::move(aValue)), FName(std::move(aName)), FJSONType(aType) {}
  // Views into a store must not be copied away from the store's lifetime.
  TmrvObjectJSON(const TmrvObjectJSON &) = delete;
  TmrvObjectJSON &operator=(const TmrvObjectJSON &) = delete;

  /// The child document, made now when there is none; a member that is neither an object nor
  /// an array then becomes an object member.
  ImrvJSON JSONObject();
  void SetJSONObject(ImrvJSON aObject);
  /// The child document if there is one; never makes one.
  ImrvJSON ChildJSON() const;

  TmrvJSONtype JSONType() const { return FJSONType; }
  void SetJSONType(TmrvJSONtype aType) { FJSONType = aType; }

  /// Member of the child document; null when there is no child or no such member. A lookup
  /// leaves the member as it is (it does not turn a scalar into an object).
  ImrvObjectJSON GetNode(std::string_view aName) const;
  ImrvObjectJSON Node(std::string_view aName) const { return GetNode(aName); }
  void SetNode(std::string_view aName, ImrvObjectJSON aMember);
  /// Member `aIndex` of the child document; null past the end; a negative index raises.
  ImrvObjectJSON GetItem(int aIndex) const;
  ImrvObjectJSON Item(int aIndex) const { return GetItem(aIndex); }
  void SetItem(int aIndex, ImrvObjectJSON aMember);

  /// Object member: the child's text; array member: the child's text as an array; any other
  /// kind: the stored value as text (numbers with "." whatever the locale).
  std::string Value();
  /// Stores the value unchanged; kind and quoting stay.
  void SetValue(TmrvJSONValue aValue) {
    FValue = std::move(aValue);
    FValueIsView = false;
  }
  /// The stored value itself.
  const TmrvJSONValue &RawValue() const;

  /// Members of the child document; 0 when there is none (none is made).
  int Count() const;

  std::string Name() const { return std::string(NameView()); }
  /// The name without a copy; valid while the member lives and its name is not changed.
  std::string_view NameView() const { return FNameIsView ? FNameView : std::string_view(FName); }
  void SetName(std::string aName) {
    FName = std::move(aName);
    FNameIsView = false;
  }

  /// False for a string member added with a value that begins with "{" or "[": written raw.
  bool Quoted() const { return FQuoted; }
  void SetQuoted(bool aQuoted) { FQuoted = aQuoted; }

  /// Drops the child document.
  void Clear() {
    FJSONObject.reset();
    FChild = nullptr;
  }

private:
  friend class TmrvJSON;
  friend class TmrvJSONStore;
  /// The child document without a handle: the store's, the owned one, or null.
  TmrvJSON *Child() const { return FChild ? FChild : FJSONObject.get(); }
  /// The child document, made when there is none (see `JSONObject`).
  TmrvJSON &MakeChild();

  bool FQuoted = true;
  bool FNameIsView = false;
  mutable bool FValueIsView = false;
  mutable TmrvJSONValue FValue;
  std::string FName;
  TmrvJSONtype FJSONType = mrvJSONUndefined;
  std::string_view FNameView;      // in the store's text, while FNameIsView
  std::string_view FValueView;     // in the store's text, while FValueIsView
  ImrvJSON FJSONObject;            // a child document of its own
  TmrvJSON *FChild = nullptr;      // or one that lives in the store
  TmrvJSONStore *FStore = nullptr; // the store this member lives in, if any
};

/// One JSON document: an object, or an array when `IsArray`.
///
/// A document read from text keeps the text and all its members in one store: a flat array of
/// small nodes (offsets into the text) where each object or array has its members side by
/// side. Nothing else is made until a lookup hands a member out. The first change to the
/// member list (adding, replacing) turns the document into a plain list of handles. A small
/// store that no caller holds a member of is kept, emptied, for the next read: by the document
/// itself, and when the document is destroyed, by its thread for the next new document.
class TmrvJSON {
public:
  TmrvJSON() = default;
  TmrvJSON(const TmrvJSON &) = delete;
  TmrvJSON &operator=(const TmrvJSON &) = delete;
  virtual ~TmrvJSON();

  virtual int Count() const;
  /// First member whose name equals `aName` exactly (byte for byte); null when there is none.
  virtual ImrvObjectJSON GetNode(std::string_view aName) const;
  /// Puts `aMember` in the place of the first member named `aName`; nothing when none.
  virtual void SetNode(std::string_view aName, ImrvObjectJSON aMember);
  /// Member at `aIndex` in insertion order; null when `aIndex` >= `Count`; a negative index
  /// raises `TmrvJSONListError`.
  virtual ImrvObjectJSON GetItem(int aIndex) const;
  /// Puts `aMember` at `aIndex` when `aIndex` < `Count`, else nothing.
  virtual void SetItem(int aIndex, ImrvObjectJSON aMember);
  virtual bool IsArray() const { return FIsArray; }
  virtual void SetIsArray(bool aIsArray) { FIsArray = aIsArray; }

  ImrvObjectJSON Node(std::string_view aName) const { return GetNode(aName); }
  ImrvObjectJSON Item(int aIndex) const { return GetItem(aIndex); }

  /// Adding: when a member of that name exists its value is replaced (kind unchanged) and it
  /// is returned; otherwise a new member is appended and returned.
  ImrvObjectJSON AddPair(std::string_view aName, std::string_view aValue);
  ImrvObjectJSON AddPair(std::string_view aName, const char *aValue) {
    return AddPair(aName, std::string_view(aValue));
  }
  ImrvObjectJSON AddPair(std::string_view aName, const std::string &aValue) {
    return AddPair(aName, std::string_view(aValue));
  }
  ImrvObjectJSON AddPair(std::string_view aName, std::int32_t aValue);
  ImrvObjectJSON AddPair(std::string_view aName, std::int64_t aValue);
  ImrvObjectJSON AddPair(std::string_view aName, double aValue);
  ImrvObjectJSON AddPair(std::string_view aName, bool aValue);
  /// A null member.
  ImrvObjectJSON AddPair(std::string_view aName);
  /// An object member whose child document is read from `aText`.
  ImrvObjectJSON AddObject(std::string_view aName, std::string_view aText);
  /// An array member whose child document is read from `aText`.
  ImrvObjectJSON AddArray(std::string_view aName, std::string_view aText);

  /// Drops every member (a member still held by a caller lives on with that caller).
  void Clear();

  /// Clears, then reads `aText`: an array when its very first byte is "[", else an object.
  /// Never raises; on malformed text the members complete up to the error stay. Returns
  /// whether the whole top-level value was read; text after it is ignored.
  bool Read(std::string_view aText);

  /// The compact JSON text of the document.
  std::string Text() const;

  bool EscapeStrings() const { return FEscapeStrings; }
  void SetEscapeStrings(bool aEscape) { FEscapeStrings = aEscape; }

protected:
  /// Appends the compact text of this document to `aOut`.
  virtual void WriteText(std::string &aOut) const;
  /// Appends one member to `aOut`; in value-only mode (array documents) without its name.
  virtual void WriteMember(std::string &aOut, const TmrvObjectJSON &aMember, bool aValueOnly) const;

private:
  friend class TmrvJSONStore;
  friend class TmrvObjectJSON;
  ImrvObjectJSON AddMember(std::string_view aName, TmrvJSONtype aType, TmrvJSONValue aValue);
  void WriteMembers(std::string &aOut, const TmrvJSON &aDocument, bool aValueOnly) const;
  void WriteNodes(std::string &aOut, const TmrvJSONStore &aStore, std::uint32_t aFirst,
                  std::uint32_t aCount, bool aValueOnly) const;
  /// A handle of the member object of node `aIndex` of the store.
  ImrvObjectJSON NodeHandle(std::uint32_t aIndex, const char *aNameEnd = nullptr) const;
  /// Turns the store's members of this document into a list of handles, before a change.
  void MakeList();
  /// `aMember` as this document keeps it in its list: a member of the store this document
  /// lives in is kept without a count, since the store already keeps it (and would otherwise
  /// keep itself).
  ImrvObjectJSON Keep(ImrvObjectJSON aMember) const;
  /// A kept handle as a caller gets it: one that counts.
  ImrvObjectJSON Handout(const ImrvObjectJSON &aMember) const;

  bool FIsArray = false;
  bool FEscapeStrings = false;
  bool FInStore = false; // the members are nodes FFirst.. of FStore, not FData
  std::uint32_t FFirst = 0;
  std::uint32_t FCount = 0;
  TmrvJSONStore *FStore = nullptr;          // the store of this document's nodes
  TmrvJSONStore *FHome = nullptr;           // the store this document lives in, if any
  std::shared_ptr<TmrvJSONStore> FOwnStore; // the store of the text this document read
  std::shared_ptr<TmrvJSONStore> FSpare;    // a store no one else holds, for the next Read
  std::vector<ImrvObjectJSON> FData;
};
