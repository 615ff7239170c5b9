// Office documents read as a stream of XML events (start, end, character
// data) in document order, recognised by local name whatever the namespace
// prefix. The events come from a pugixml tree walked without recursion, so a
// deeply nested file cannot exhaust the stack.
#pragma once

#include <initializer_list>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace docreader {

// "w:p" -> "p".
std::string_view LocalName(const char* name);

// The value of the first attribute whose local name is `name`, or "".
std::string AttributeNamed(pugi::xml_node node, std::string_view name);

// The first child element whose local name is `name`, or a null node.
pugi::xml_node ChildNamed(pugi::xml_node parent, std::string_view name);

// Every child element whose local name is `name`, in document order.
std::vector<pugi::xml_node> ChildrenNamed(pugi::xml_node parent, std::string_view name);

// The element's own character data, not that of its children.
std::string OwnText(pugi::xml_node node);

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void Start(pugi::xml_node element) = 0;
  virtual void End(pugi::xml_node element) = 0;
  virtual void Text(std::string_view text) = 0;
  // Set by a handler that has seen enough (a bound was passed); no event follows.
  bool stopped = false;
};

enum class XmlMode {
  kStrict,   // the first error ends the events
  kLenient,  // a mismatched end tag closes the open element, then reading goes on
};

// Events for `xml` up to its end or the first error it cannot pass, to each
// handler in turn (the XML is parsed once). Elements still open where the XML
// breaks off get no end event, as a streaming reader would never see one.
// Returns false when the XML was not read to its end.
bool WalkXml(std::string_view xml, std::initializer_list<XmlHandler*> handlers,
             XmlMode mode = XmlMode::kStrict);

// Parses `xml` whole into `doc` (white space kept, entities resolved); false
// with `error` set when it is not well-formed.
bool ParseXml(std::string_view xml, pugi::xml_document& doc, std::string& error);

}  // namespace docreader
