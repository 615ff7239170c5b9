#include "docreader/xml_walk.h"

#include <unordered_set>
#include <vector>

namespace docreader {
namespace {

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;
// Each repair re-reads the whole part, so a file full of broken tags stops
// being repaired after a few and ends there instead.
constexpr int kMaxRepairs = 8;

// The names of the elements open at the end of `xml`, a prefix of a document
// that pugixml read without error; a tag cut off counts as open.
std::vector<std::string_view> OpenElements(std::string_view xml) {
  std::vector<std::string_view> open;
  std::size_t i = 0;
  auto skip_past = [&](std::string_view end, std::size_t from) {
    const std::size_t e = xml.find(end, from);
    i = e == std::string_view::npos ? xml.size() : e + end.size();
    return e != std::string_view::npos;
  };
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(i);
    if (rest.starts_with("<!--")) {
      if (!skip_past("-->", i + 4)) break;
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skip_past("]]>", i + 9)) break;
    } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
      if (!skip_past(">", i + 2)) break;
    } else if (rest.starts_with("</")) {
      if (!skip_past(">", i + 2)) break;
      if (!open.empty()) open.pop_back();
    } else {
      std::size_t j = i + 1;
      char quote = 0;
      for (; j < xml.size(); ++j) {
        const char c = xml[j];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      std::size_t name_end = i + 1;
      while (name_end < j && xml[name_end] != ' ' && xml[name_end] != '\t' &&
             xml[name_end] != '\n' && xml[name_end] != '\r' && xml[name_end] != '/')
        ++name_end;
      const std::string_view name = xml.substr(i + 1, name_end - i - 1);
      if (j >= xml.size()) {
        open.push_back(name);
        break;
      }
      if (xml[j - 1] != '/') open.push_back(name);
      i = j + 1;
    }
  }
  return open;
}

// The element nodes still open where the parse stopped: the first `depth`
// elements on the path through each last child element.
std::unordered_set<const void*> Unclosed(const pugi::xml_document& doc, std::size_t depth) {
  std::unordered_set<const void*> out;
  pugi::xml_node node = doc;
  while (out.size() < depth) {
    pugi::xml_node last;
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
      if (child.type() == pugi::node_element) {
        last = child;
        break;
      }
    }
    if (!last) break;
    out.insert(last.internal_object());
    node = last;
  }
  return out;
}

// The events of the document's nodes in document order.
void Walk(const pugi::xml_document& doc, const std::unordered_set<const void*>& unclosed,
          XmlHandler& handler) {
  auto end = [&](pugi::xml_node element) {
    if (!unclosed.contains(element.internal_object())) handler.End(element);
  };
  pugi::xml_node node = doc.first_child();
  while (node && !handler.stopped) {
    const pugi::xml_node_type type = node.type();
    if (type == pugi::node_element) {
      handler.Start(node);
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
      if (handler.stopped) break;
      end(node);
    } else if (type == pugi::node_pcdata || type == pugi::node_cdata) {
      handler.Text(node.value());
    }
    while (node && !node.next_sibling() && !handler.stopped) {
      node = node.parent();
      if (node.type() == pugi::node_document) return;
      end(node);
    }
    if (node) node = node.next_sibling();
  }
}

}  // namespace

std::string_view LocalName(const char* name) {
  const std::string_view n(name);
  const std::size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::string AttributeNamed(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute attr : node.attributes()) {
    if (LocalName(attr.name()) == name) return attr.value();
  }
  return "";
}

pugi::xml_node ChildNamed(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && LocalName(child.name()) == name) return child;
  }
  return {};
}

std::vector<pugi::xml_node> ChildrenNamed(pugi::xml_node parent, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && LocalName(child.name()) == name) out.push_back(child);
  }
  return out;
}

std::string OwnText(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

bool ParseXml(std::string_view xml, pugi::xml_document& doc, std::string& error) {
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), kParseOptions);
  if (parsed) return true;
  error = std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
  return false;
}

bool WalkXml(std::string_view xml, std::initializer_list<XmlHandler*> handlers, XmlMode mode) {
  pugi::xml_document doc;
  std::string repaired;
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), kParseOptions);
  for (int repairs = 0; !parsed && mode == XmlMode::kLenient &&
                        parsed.status == pugi::status_end_element_mismatch && repairs < kMaxRepairs;
       ++repairs) {
    // The mismatched end tag is rewritten to close the element that is open.
    // pugixml reports it just past its "</"; XML that only breaks off is not
    // repaired.
    const auto offset = static_cast<std::size_t>(parsed.offset);
    if (offset < 2 || offset > xml.size() || xml.substr(offset - 2, 2) != "</") break;
    const std::size_t tag = offset - 2;
    const std::size_t tag_end = xml.find('>', offset);
    if (tag_end == std::string_view::npos) break;
    const std::vector<std::string_view> open = OpenElements(xml.substr(0, tag));
    if (open.empty()) break;
    std::string fixed;
    fixed.reserve(xml.size());
    fixed.append(xml.substr(0, tag)).append("</").append(open.back()).append(">");
    fixed.append(xml.substr(tag_end + 1));
    repaired = std::move(fixed);
    xml = repaired;
    parsed = doc.load_buffer(xml.data(), xml.size(), kParseOptions);
  }
  std::unordered_set<const void*> unclosed;
  if (!parsed) {
    // pugixml puts the offset of XML that breaks off on its last character.
    auto offset = static_cast<std::size_t>(parsed.offset);
    if (offset + 1 >= xml.size()) offset = xml.size();
    unclosed = Unclosed(doc, OpenElements(xml.substr(0, offset)).size());
  }
  for (XmlHandler* handler : handlers)
    Walk(doc, unclosed, *handler);
  return static_cast<bool>(parsed);
}

}  // namespace docreader
