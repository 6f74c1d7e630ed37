/*
 * Turns XML answers into plain structures with expat. `Reader` runs the parser and tracks the open
 * elements and their text; its static callbacks pass each element on to the virtual `start` and
 * `end`. `ListReader` and `ErrorReader` pick what they need by an element's name and its parent's
 * name, and ignore the rest. The two parse functions run a reader once and then check what only
 * the whole document can show, such as the root element.
 */
#include "util/object_store/s3_xml.hpp"

#include <expat.h>

#include <charconv>
#include <memory>

#include "util/text/quote_for_error.hpp"

namespace wendro::object_store {
namespace {

// An element name without a namespace prefix ("s3:Key" reads as "Key").
std::string_view local_name(const XML_Char* name) {
  // The view points into expat's own memory, so `on_start` copies it into `path_`.
  std::string_view n = name;
  if (auto colon = n.rfind(':'); colon != std::string_view::npos) n.remove_prefix(colon + 1);
  return n;
}

// Reads a whole document, telling `end` the name, parent and text of every element closed.
// Documents that declare a document type are refused: answers never need one, and refusing it
// keeps entity expansion out.
class Reader {
 public:
  virtual ~Reader() = default;

  // Parses the document as a single, final chunk. The state is not reset, so a reader serves for
  // one document.
  Result<void> run(std::string_view xml) {
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
    if (!parser) return fail("cannot start the XML reader");
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Reader::on_start, &Reader::on_end);
    XML_SetCharacterDataHandler(parser_, &Reader::on_text);
    XML_SetStartDoctypeDeclHandler(parser_, &Reader::on_doctype);
    auto status = XML_Parse(parser_, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    // A stopped parser also reports a failed status, so the reader's own reasons are tested before
    // expat's general one.
    if (doctype_) return fail("invalid XML answer: a document type is declared");
    if (error_) return std::unexpected(std::move(*error_));
    if (status != XML_STATUS_OK)
      return failf("invalid XML answer: {} at line {}", XML_ErrorString(XML_GetErrorCode(parser_)),
                   XML_GetCurrentLineNumber(parser_));
    return {};
  }

 protected:
  virtual void start(std::string_view name, std::string_view parent) {
    (void)name;
    (void)parent;
  }
  virtual void end(std::string_view name, std::string_view parent, std::string_view text) = 0;
  // Ends the reading with `error` as its result.
  void stop(Error error) {
    // The first error wins, since expat may still deliver a callback after being stopped.
    if (!error_) error_ = std::move(error);
    XML_StopParser(parser_, XML_FALSE);
  }

 private:
  // With "ListBucketResult", "Contents" and "Key" open this gives "Contents"; for the root element
  // it is empty.
  std::string_view parent() const { return path_.size() >= 2 ? std::string_view(path_[path_.size() - 2]) : ""; }

  static void on_start(void* self, const XML_Char* name, const XML_Char**) {
    auto* r = static_cast<Reader*>(self);
    r->path_.emplace_back(local_name(name));
    // Each start drops the text gathered so far, so a leaf gets its full text, but an element with
    // children keeps only what follows the last child.
    r->text_.clear();
    r->start(r->path_.back(), r->parent());
  }
  static void on_end(void* self, const XML_Char*) {
    auto* r = static_cast<Reader*>(self);
    // `end` receives views into `path_` and `text_`, so both are changed only after it returns.
    r->end(r->path_.back(), r->parent(), r->text_);
    r->text_.clear();
    r->path_.pop_back();
  }
  static void on_text(void* self, const XML_Char* s, int len) {
    // Expat may deliver one run of text in several pieces, for instance around "&amp;", so they
    // are joined.
    static_cast<Reader*>(self)->text_.append(s, static_cast<std::size_t>(len));
  }
  static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* r = static_cast<Reader*>(self);
    r->doctype_ = true;
    // Expat calls this before it reads the declarations inside the document type, so none of them
    // is processed.
    XML_StopParser(r->parser_, XML_FALSE);
  }

  // Borrowed from the owner in `run` and valid only while `run` is active.
  XML_Parser parser_ = nullptr;
  // Names of the open elements, outermost first.
  std::vector<std::string> path_;
  std::string text_;
  bool doctype_ = false;
  std::optional<Error> error_;
};

// Builds each object in `current_` between the start and end of its "Contents" element, then moves
// it to `page`.
class ListReader final : public Reader {
 public:
  ListPage page;
  bool saw_root = false;

 private:
  void start(std::string_view name, std::string_view parent) override {
    // Only the root has an empty parent. A wrong root does not stop the reading; `parse_list_page`
    // refuses it afterwards.
    if (parent.empty()) saw_root = name == "ListBucketResult";
    if (name == "Contents" && parent == "ListBucketResult") {
      // Starts clean, so an object lacking a field cannot pass with the previous one's value.
      current_ = ObjectMeta{};
      have_key_ = have_time_ = have_size_ = false;
    }
  }

  void end(std::string_view name, std::string_view parent, std::string_view text) override {
    if (parent == "Contents") {
      if (name == "Key") {
        current_.key = std::string(text);
        have_key_ = true;
      } else if (name == "Size") {
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), current_.size);
        // `from_chars` stops at the first character that is not a digit: "12x" would give 12, so
        // the end position must be the end of the text.
        if (ec != std::errc() || p != text.data() + text.size() || text.empty())
          return stop(Error::format("invalid XML answer: object size {}", text::quote_for_error(text)));
        have_size_ = true;
      } else if (name == "LastModified") {
        auto when = Timestamp::parse_rfc3339(text);
        if (!when)
          return stop(Error::format("invalid XML answer: last-modified time {}", text::quote_for_error(text)));
        current_.last_modified = *when;
        have_time_ = true;
      }
    } else if (parent == "ListBucketResult") {
      if (name == "Contents") {
        // The children have closed by now, so the flags tell which fields were present.
        if (!have_key_ || !have_size_ || !have_time_)
          return stop(Error("invalid XML answer: a listed object lacks its key, size or time"));
        page.objects.push_back(std::move(current_));
      } else if (name == "IsTruncated") {
        // Anything but exactly "true" counts as the last page.
        page.truncated = text == "true";
      } else if (name == "NextContinuationToken") {
        page.next_token = std::string(text);
      }
    }
  }

  ObjectMeta current_;
  bool have_key_ = false, have_time_ = false, have_size_ = false;
};

class ErrorReader final : public Reader {
 public:
  ServiceError error;
  bool saw_root = false;

 private:
  void start(std::string_view name, std::string_view parent) override {
    if (parent.empty()) saw_root = name == "Error";
  }
  void end(std::string_view name, std::string_view parent, std::string_view text) override {
    if (parent != "Error") return;
    if (name == "Code") error.code = std::string(text);
    if (name == "Message") error.message = std::string(text);
  }
};

}  // namespace

// A page is returned only if the entire document parsed; one bad object fails the whole page.
Result<ListPage> parse_list_page(std::string_view xml) {
  ListReader reader;
  if (auto r = reader.run(xml); !r) return std::unexpected(std::move(r.error()));
  if (!reader.saw_root) return fail("invalid XML answer: not a bucket listing");
  // Without a token there would be no way to ask for the next page, so such a listing must not
  // pass as usable.
  if (reader.page.truncated && (!reader.page.next_token || reader.page.next_token->empty()))
    return fail("invalid XML answer: a truncated listing without a continuation token");
  return std::move(reader.page);
}

// Malformed XML, another root element and a missing or empty code all give none; an empty message
// is accepted.
std::optional<ServiceError> parse_service_error(std::string_view xml) {
  ErrorReader reader;
  if (!reader.run(xml) || !reader.saw_root || reader.error.code.empty()) return std::nullopt;
  return std::move(reader.error);
}

}  // namespace wendro::object_store
