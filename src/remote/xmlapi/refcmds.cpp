#include "remote/xmlapi/refcmds.h"

#include <algorithm>
#include <climits>

#include "base/errors/coded.h"
#include "base/object/streams.h"
#include "base/tasks/tasks.h"
#include "base/text/base64.h"
#include "base/text/qvutils.h"
#include "base/unpack/unpack.h"
#include "devices/prtman.h"
#include "refs/model/refblobs.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "remote/xmlapi/bmp2png.h"
#include "remote/xmlapi/xmlexec.h"
#include "remote/xmlapi/xmlhooks.h"
#include "remote/xmlapi/xmlnodes.h"

namespace qv {

namespace {

// Line length of the Base64 form: the XML library's 70, down to a
// multiple of 4 so that every line decodes on its own.
constexpr size_t kBase64Line = 68;

tErrorDescriptor erCollectionNotFound{.Code = 405, .Text = "Reference collection %s is not found."};

// The collection of "RefName" (waiting while it loads); 405 as for an
// absent one when it is not exported to XML.
TReferentCollection* ExportedCollection(pugi::xml_node command) {
  const std::string name = Utf8ToCurrentCharset(RequiredAttr(command, "RefName").value());
  TReferentCollection* collection = GetReferenceByName(name, true, true);
  if (!collection->XMLExport) RaiseCodedError(erCollectionNotFound, {name});
  return collection;
}

TReferentItem* ItemByGUID(TReferentCollection* collection, const std::string& guid) {
  for (int32_t i = 0; i < collection->Count(); ++i) {
    TReferentItem* item = collection->ItemAt(i);
    if (SameText(item->GetGUIDString(), guid)) return item;
  }
  throw XMLException(Format("No item with GUID %s in %s", {guid, collection->Name()}));
}

std::string CommaText(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ",") + n;
  return text;
}

// ---- GetFunctions, GetRefList --------------------------------------------------------------------

void GetFunctions(pugi::xml_node, pugi::xml_node result, std::string&, std::string&, int64_t) {
  std::vector<TXMLCommandEntry> commands = XMLCommands();
  std::stable_sort(commands.begin(), commands.end(), [](const TXMLCommandEntry& a, const TXMLCommandEntry& b) {
    return CompareText(a.Name, b.Name) < 0;
  });
  for (const TXMLCommandEntry& c : commands) {
    if (c.Flags & kXmlCmdHidden) continue;
    pugi::xml_node q = result.append_child("Query");
    SetAttr(q, "name", std::string_view(c.Name));
    if (c.Flags & kXmlCmdDeprecated) SetAttr(q, "deprecated", std::string_view("1"));
  }
}

void GetRefList(pugi::xml_node, pugi::xml_node result, std::string&, std::string&, int64_t) {
  pugi::xml_node list = result.append_child("QV7RefList");
  int64_t count = 0;
  if (TAllReferences* all = RefManager().All) {
    for (int i = 0; i < all->Count(); ++i) {
      TReferentCollection* c = all->GetCollection(i);
      if (!c || !c->XMLExport) continue;
      pugi::xml_node ref = list.append_child("QV7Reference");
      SetAttr(ref, "RefName", std::string_view(CurrentCharsetToUtf8(c->Name())));
      SetAttr(ref, "Count", int64_t(c->Count()));
      SetAttr(ref, "DataVersion", int64_t(c->GetDataVersion()));
      ++count;
    }
  }
  SetAttr(list, "Count", count);
}

// ---- GetRefData ------------------------------------------------------------------------------------

// Every blob of the items written, Base64 without line breaks, under the
// item's "BlobData".
void AddBlobsData(pugi::xml_node reference, TReferentCollection* collection) {
  const std::vector<std::string> names = collection->GetBlobFieldNames();
  if (names.empty()) return;
  for (pugi::xml_node item = reference.child("Items").child("Item"); item; item = item.next_sibling("Item")) {
    pugi::xml_attribute ident = item.attribute("Ident");
    if (!ident) continue;
    TReferentItem* refItem = collection->FindItem(ident.as_int());
    if (!refItem) continue;
    for (const std::string& name : names) {
      TStringStream data;
      ReadBlobToStream(refItem, name, data);
      if (data.DataString().empty()) continue;
      // Counted before its Base64 form is made: many pictures may well be
      // more than one answer takes.
      CountXmlAnswerBytes(reference, (data.DataString().size() + 2) / 3 * 4);
      pugi::xml_node blobs = item.child("BlobData");
      if (!blobs) blobs = item.append_child("BlobData");
      const std::string tag = CurrentCharsetToUtf8(name);
      pugi::xml_node blob = blobs.child(tag.c_str());
      if (!blob) blob = blobs.append_child(tag.c_str());
      blob.text().set(Base64Encode(data.DataString()).c_str());
    }
  }
}

}  // namespace

void GetRefData(pugi::xml_node command, pugi::xml_node result, const TXmlItemFilter& itemFilter) {
  TReferentCollection* collection = ExportedCollection(command);
  pugi::xml_node reference = result.append_child("QV7Reference");
  const std::vector<std::string>& blobNames = collection->GetBlobFieldNames();
  if (!blobNames.empty()) SetAttr(reference, "BlobNames", std::string_view(CurrentCharsetToUtf8(CommaText(blobNames))));

  std::string mask = collection->XMLMask;
  if (mask.empty() || mask == "*") mask = Utf8ToCurrentCharset(command.attribute("PropMask").as_string("*"));
  const auto flag = [&command](const char* name, uint8_t bit) -> uint8_t {
    return command.attribute(name).as_bool(false) ? bit : 0;
  };
  const uint8_t flags = flag("WithMacroProp", kRefXmlWithMacroProp) | flag("OnlyActive", kRefXmlOnlyActive) |
                        flag("MacroPropTags", kRefXmlMacroPropTags) | flag("WithoutTagNames", kRefXmlWithoutTagNames) |
                        flag("LinkNames", kRefXmlLinkNames) | flag("MacroPropExtra", kRefXmlMacroPropExtra);
  TRefXMLWriter writer(mask, flags);
  IPropsFilterPtr propsFilter = MakePropsFilter(command.child("PROPFILTERS"), &RefXmlCodePage);
  TIntfPtr<TXMLNetWriterFilterClass> filter(
      new TXMLNetWriterFilterClass(propsFilter, itemFilter, (flags & kRefXmlOnlyActive) != 0));
  writer.AddFilter(TIntfPtr<INetWriterFilter>(filter.Get()));

  TPersistent* object = collection;
  const int32_t ident = AttrInt(command, "RefItemIdent", INT32_MIN);
  if (ident != INT32_MIN) {
    object = FindItemWaitChecked(collection, ident, false, 0);
  } else if (pugi::xml_attribute guid = command.attribute("RefItemGUID")) {
    object = ItemByGUID(collection, Utf8ToCurrentCharset(guid.value()));
  }

  if (object != collection) writer.UseItemsMaskForItem();
  writer.SetChildItemsMode(AttrInt(command, "WithChildItems", 0), collection);
  writer.IgnoreEnums = command.attribute("IgnoreEnums").as_bool(false);
  writer.SetWriteDefaults(!command.attribute("IgnoreDefaults").as_bool(false));
  const int32_t offset = AttrInt(command, "Offset", 0);
  const int32_t itemCount = AttrInt(command, "ItemCount", 0);
  writer.SkipCount = std::max(offset, 0);
  if (itemCount > 0) writer.StopCount = int32_t(std::min<int64_t>(int64_t(itemCount) + std::max(offset, 0), INT32_MAX));
  writer.SetMaxRunMs(AttrInt(command, "MaxRunMs", 0));

  // In an answer being written the items go straight to text, unless the
  // blobs are to be added to their elements; most of them the writer
  // writes as text itself.
  const bool withBlobs = command.attribute("WithBlobsData").as_bool(false);
  const bool asText = !withBlobs && TakesRawChildren(reference);
  writer.ItemsAsText = asText && TXMLWriter::RootKind(object) == 1;

  std::unique_ptr<IXmlProfile> profile = StartXmlProfile();
  writer.WriteObject(object);
  StopXmlProfile(profile, 1000,
                 std::string("XMLCommon.GetRefDataWithFilter WritePersistentToInternalStream ") + object->ClassName());
  SetAttr(reference, "DataVersion", int64_t(collection->GetDataVersion()));

  // The conversion touches only the writer's own stream: the other tasks
  // run meanwhile, unless the caller holds an order context in which no
  // task may switch; then it runs here.
  const int mode = TXMLWriter::RootKind(object);
  std::string items;
  bool written = false;
  const auto convert = [&] {
    bool plainNames = true;  // what the writer tells of the names: the answer needs nothing of it
    if (asText) written = writer.WriteToXmlText(reference, mode, items, plainNames);
    else writer.WriteToXml(reference, mode);
  };
  if (GetNoSwitchMode())
    convert();
  else
    RunInIndependentThread({}, [&convert](tDynIntegerArray&) { convert(); });
  if (written && !items.empty()) AppendRawChildren(reference, std::move(items));

  if (withBlobs) AddBlobsData(reference, collection);
  const int32_t total = object == collection ? writer.TotalCount : (filter->RootWritten() ? 1 : 0);
  SetAttr(reference, "TotalItemCount", int64_t(total));
}

std::string Base64Lines(const std::string& bytes) {
  const std::string flat = Base64Encode(bytes);
  std::string out;
  out.reserve(flat.size() + flat.size() / kBase64Line * 2 + 2);
  for (size_t at = 0; at < flat.size(); at += kBase64Line) {
    if (at != 0) out += "\r\n";
    out.append(flat, at, kBase64Line);
  }
  return out;
}

namespace {

void GetRefDataCommand(pugi::xml_node command, pugi::xml_node result, std::string&, std::string&, int64_t) {
  GetRefData(command, result);
}

// ---- the blob commands ---------------------------------------------------------------------------

void ItemBlob(pugi::xml_node command, pugi::xml_node result, bool base64Default) {
  TReferentCollection* collection = ExportedCollection(command);
  pugi::xml_attribute guid = command.attribute("RefItemGUID");
  // The ident wins when both are given; one of them is required.
  if (!guid) RequiredAttr(command, "RefItemIdent");
  TReferentItem* item = command.attribute("RefItemIdent")
                            ? FindItemWaitChecked(collection, AttrInt(command, "RefItemIdent", 0), false, 0)
                            : ItemByGUID(collection, Utf8ToCurrentCharset(guid.value()));
  const std::vector<std::string>& names = collection->GetBlobFieldNames();
  std::string blobName = Utf8ToCurrentCharset(command.attribute("RefBlobName").value());
  if (!command.attribute("RefBlobName") && !names.empty()) blobName = names.front();
  if (!blobName.empty() &&
      std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, blobName); }))
    throw XMLException(Format("There is no Blob field with name %s in collection %s", {blobName, collection->Name()}));

  std::string bytes;
  if (!blobName.empty()) {
    TStringStream data;
    ReadBlobToStream(item, blobName, data);
    bytes = data.DataString();
  }
  SwitchTasksIfDue();
  const std::string graphType = UpperCase(Trim(command.attribute("GraphType").value()));
  if (command.attribute("UnpackedBlob").as_bool(!graphType.empty()) && !bytes.empty()) {
    TMemUnpackSource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::vector<uint8_t> unpacked;
    TVectorUnpackSink sink(unpacked);
    const int rc = LZWDecodeStream(source, sink);
    if (rc == LZWTooLarge) throw EXMLCommonError("The unpacked blob exceeds the limit of " + std::to_string(UnpackLimit()) + " bytes");
    if (rc != LZWOk) throw EXMLCommonError("The blob " + blobName + " cannot be unpacked");
    bytes.assign(unpacked.begin(), unpacked.end());
    SwitchTasksIfDue();
  }
  if (!graphType.empty() && graphType != "BMP") {
    if (graphType != "PNG") throw EXMLCommonError("Only graphic type PNG supported, not " + graphType);
    try {
      bytes = BitmapToPng(bytes);
    } catch (const EBitmapError& e) {
      throw EXMLCommonError(e.Message());
    }
  }
  CountXmlAnswerBytes(result, bytes.size() / 3 * 4 + bytes.size() / 24);
  if (command.attribute("EncodeBase64").as_bool(base64Default)) {
    if (!bytes.empty()) result.text().set(Base64Lines(bytes).c_str());
  } else if (!bytes.empty()) {
    result.append_child(pugi::node_pcdata).set_value(bytes.c_str());
  }
}

void GetRefItemBlob(pugi::xml_node command, pugi::xml_node result, std::string&, std::string&, int64_t) {
  ItemBlob(command, result, false);
}

void GetItemBlob(pugi::xml_node command, pugi::xml_node result, std::string&, std::string&, int64_t) {
  ItemBlob(command, result, true);
}

}  // namespace

std::string InitXMLCommonCommands() {
  RegisterXMLCommand("GetFunctions", &GetFunctions, 0);
  RegisterXMLCommand("GetRefList", &GetRefList, 0);
  RegisterXMLCommand("GetRefData", &GetRefDataCommand, 0);
  RegisterXMLCommand("GetRefItemBlob", &GetRefItemBlob, 0);
  RegisterXMLCommand("GetItemBlob", &GetItemBlob, 0);
  return "GetFunctions, GetRefList, GetRefData, GetRefItemBlob, GetItemBlob";
}

}  // namespace qv
