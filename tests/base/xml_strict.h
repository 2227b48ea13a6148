#pragma once
// A strict check of XML documents with libxml2's parser: any error of
// well-formedness (characters XML 1.0 does not allow, invalid names, bad
// UTF-8) or of namespaces fails, nothing is repaired. Used by the tests and
// the fuzz target of the XML writer; the program itself does not parse with it.
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>

namespace qv::xmltest {

// Empty when text is a well-formed XML 1.0 document; else libxml2's first
// complaint.
inline std::string StrictXmlError(const std::string& text) {
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return "no parser context";
  std::string error;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), int(text.size()), "doc.xml", "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  const xmlError* e = xmlCtxtGetLastError(ctxt);
  if (!doc || !ctxt->wellFormed || !ctxt->nsWellFormed || (e && e->level >= XML_ERR_ERROR))
    error = e && e->message ? e->message : "not well-formed";
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  while (!error.empty() && error.back() == '\n') error.pop_back();
  return error;
}

// The attribute's value as a strict parser reads it (after entity and
// character references): the value the XML form carries, "" when absent.
inline std::string ParsedRootAttr(const std::string& text, const char* name) {
  xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), "doc.xml", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  if (!doc) return {};
  std::string r;
  if (xmlNodePtr root = xmlDocGetRootElement(doc)) {
    if (xmlChar* v = xmlGetProp(root, reinterpret_cast<const xmlChar*>(name))) {
      r = reinterpret_cast<const char*>(v);
      xmlFree(v);
    }
  }
  xmlFreeDoc(doc);
  return r;
}

}  // namespace qv::xmltest
