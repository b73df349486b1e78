//
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"

namespace pwsurv::report_testing {

// A small XML well-formedness check: balanced and properly nested tags, quoted
// attributes without duplicates, only the five predefined or numeric entity
// references, no stray '<' or '&', one root element. It also lists the
// elements, each with the id of the <section> it sits in.

struct Element {
  // For a section with an id, the field below names the section around it, not its own id.
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string section;  // id of the enclosing <section>, if any
};

// Elements are listed in the order of their opening tags. After a fault the list holds those
// completed before it, so callers should look at the error first.
struct XmlCheck {
  std::string error;  // empty when well formed
  std::vector<Element> elements;
};

// The cast matters: a byte above 127 may be a negative char, and passing that to the ctype
// functions is undefined.
inline bool name_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}
inline bool name_char(char c) {
  return name_start(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// Checks the references in character data or an attribute value.
inline std::string check_text(std::string_view s, size_t at) {
  // The second argument is the offset of this text in the whole document, which makes the
  // positions in messages count from the document's start.
  for (size_t i = 0; i < s.size(); ++i) {
    // Character data is cut at the next '<' before it gets here, so this catches one inside an
    // attribute value.
    if (s[i] == '<') return "raw '<' at " + std::to_string(at + i);
    if (s[i] != '&') continue;
    // The reference runs to the next ';', however far off: "x & y; z" yields the name " y", which
    // is refused as a bad reference.
    const size_t semi = s.find(';', i);
    if (semi == std::string_view::npos) return "unterminated '&' at " + std::to_string(at + i);
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    bool ok = ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos";
    if (!ok && ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      // At least one digit must follow the prefix, so "&#;" and "&#x;" are refused. For "&#8201;"
      // the loop checks the digits from index 1, and for a hexadecimal one from index 2.
      ok = ref.size() > (hex ? 2u : 1u);
      for (size_t k = hex ? 2 : 1; ok && k < ref.size(); ++k)
        ok = hex ? std::isxdigit(static_cast<unsigned char>(ref[k]))
                 : std::isdigit(static_cast<unsigned char>(ref[k]));
    }
    if (!ok) return "bad reference &" + std::string(ref) + "; at " + std::to_string(at + i);
    i = semi;
  }
  return "";
}

inline XmlCheck check_xml(std::string_view doc) {
  XmlCheck r;
  // One entry for each open element. Carrying the section id along lets a child read it from the
  // top entry without searching outwards.
  std::vector<std::pair<std::string, std::string>> stack;  // name, section id
  bool root_seen = false;
  size_t i = 0;
  auto fail = [&](std::string msg) {
    r.error = msg;
    return r;
  };
  while (i < doc.size()) {
    // Each round takes the text before the next '<' and then the markup that starts there, and
    // leaves i just past it.
    const size_t lt = doc.find('<', i);
    const std::string_view text =
        doc.substr(i, (lt == std::string_view::npos ? doc.size() : lt) - i);
    if (std::string e = check_text(text, i); !e.empty()) return fail(e);
    // Blanks and line ends may surround the root element; other text needs an open element around
    // it.
    if (stack.empty() && text.find_first_not_of(" \t\r\n") != std::string_view::npos)
      return fail("text outside the root element at " + std::to_string(i));
    if (lt == std::string_view::npos) break;
    i = lt;
    // This has to come before the test for declarations, because "<!--" also begins with "<!" and
    // a comment may contain a '>' that does not end it.
    if (doc.substr(i, 4) == "<!--") {
      const size_t end = doc.find("-->", i);
      if (end == std::string_view::npos) return fail("unterminated comment");
      i = end + 3;
      continue;
    }
    if (doc.substr(i, 2) == "<!" || doc.substr(i, 2) == "<?") {
      // The flag is set when the root opens, so a declaration inside the root is refused too.
      if (root_seen) return fail("declaration after the root element");
      const size_t end = doc.find('>', i);
      if (end == std::string_view::npos) return fail("unterminated declaration");
      i = end + 1;
      continue;
    }
    const bool closing = doc.substr(i, 2) == "</";
    size_t p = i + (closing ? 2 : 1);
    const size_t name_begin = p;
    if (p >= doc.size() || !name_start(doc[p])) return fail("bad tag name at " + std::to_string(i));
    while (p < doc.size() && name_char(doc[p])) ++p;
    const std::string name(doc.substr(name_begin, p - name_begin));
    Element el{name, {}, stack.empty() ? "" : stack.back().second};
    bool self_closing = false;
    for (;;) {
      while (p < doc.size() && std::isspace(static_cast<unsigned char>(doc[p]))) ++p;
      if (p >= doc.size()) return fail("unterminated tag " + name);
      if (doc[p] == '>') {
        ++p;
        break;
      }
      // A closing tag takes neither "/>" nor attributes: both fall through to the refusal below.
      if (!closing && doc.substr(p, 2) == "/>") {
        self_closing = true;
        p += 2;
        break;
      }
      if (closing || !name_start(doc[p])) return fail("bad attribute in tag " + name);
      const size_t a = p;
      while (p < doc.size() && name_char(doc[p])) ++p;
      const std::string attr(doc.substr(a, p - a));
      if (p >= doc.size() || doc[p] != '=') return fail("attribute " + attr + " without a value");
      ++p;
      if (p >= doc.size() || (doc[p] != '"' && doc[p] != '\'')) return fail("unquoted " + attr);
      const char q = doc[p++];
      // The value ends at the same kind of quote that opened it, so the other kind may stand
      // inside.
      const size_t end = doc.find(q, p);
      if (end == std::string_view::npos) return fail("unterminated value of " + attr);
      if (std::string e = check_text(doc.substr(p, end - p), p); !e.empty()) return fail(e);
      // The insertion leaves an existing entry alone and reports false, which is how a repeated
      // attribute is noticed.
      if (!el.attrs.emplace(attr, std::string(doc.substr(p, end - p))).second)
        return fail("duplicate attribute " + attr);
      p = end + 1;
    }
    i = p;
    if (closing) {
      // Comparing with the innermost open element alone is what enforces nesting: in
      // "<a><b></a></b>" the "</a>" meets "b" and fails.
      if (stack.empty() || stack.back().first != name)
        return fail("</" + name + "> does not close " +
                    (stack.empty() ? std::string("anything") : "<" + stack.back().first + ">"));
      stack.pop_back();
      continue;
    }
    if (stack.empty()) {
      if (root_seen) return fail("a second root element <" + name + ">");
      root_seen = true;
    }
    std::string section = el.section;
    // The new id applies to the children, while the element itself keeps the enclosing one. A
    // section without an id passes the outer id on.
    if (name == "section" && el.attrs.count("id")) section = el.attrs["id"];
    r.elements.push_back(el);
    // A self-closing element has no children and no closing tag, so pushing it would leave it open
    // for good.
    if (!self_closing) stack.emplace_back(name, section);
  }
  // Reached at the end of the text: an element still open is reported before a missing root.
  if (!stack.empty()) return fail("<" + stack.back().first + "> is never closed");
  if (!root_seen) return fail("no root element");
  return r;
}

}  // namespace pwsurv::report_testing
