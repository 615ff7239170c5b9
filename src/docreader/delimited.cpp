// CSV and TSV files as one Markdown table, the first record as its header.
//
// Records are read as RFC 4180 with lenient quoting: a stray quote is kept as
// text, and a quoted field left open at the end of the input ends there. Every
// record must have as many fields as the first.
#include <string>
#include <vector>

#include "base/utf8.h"
#include "docreader/charset.h"
#include "docreader/input.h"
#include "docreader/readers.h"
#include "docreader/table.h"

namespace docreader {
namespace {

using Record = std::vector<std::string>;

// White space skipped before a field: the Unicode spaces, except that the
// separator itself always separates.
bool IsLeadingSpace(char32_t c, char separator) {
  return c != static_cast<unsigned char>(separator) && base::IsSpace(c);
}

class RecordParser {
 public:
  RecordParser(std::string_view data, char separator) : data_(data), sep_(separator) {}

  // All records; the error names the line of the record that failed.
  base::Result<std::vector<Record>> ReadAll() {
    std::vector<Record> records;
    std::size_t fields_per_record = 0;
    while (true) {
      Record record;
      const std::size_t start_line = ReadRecord(record);
      if (too_many_cells_) return OutputTooLarge();
      if (start_line == 0) break;
      if (!CountCell()) return OutputTooLarge();  // the record's last field
      if (records.empty()) {
        fields_per_record = record.size();
      } else if (record.size() != fields_per_record) {
        return base::Error("record on line " + std::to_string(start_line) +
                           ": wrong number of fields");
      }
      records.push_back(std::move(record));
    }
    return records;
  }

 private:
  // The next line with "\r\n" as "\n"; false at the end of the input.
  bool ReadLine(std::string& line) {
    if (pos_ >= data_.size()) return false;
    std::size_t end = data_.find('\n', pos_);
    if (end == std::string_view::npos) {
      line.assign(data_.substr(pos_));
      pos_ = data_.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    } else {
      line.assign(data_.substr(pos_, end + 1 - pos_));
      pos_ = end + 1;
      if (line.size() >= 2 && line[line.size() - 2] == '\r') {
        line.erase(line.size() - 2, 1);
      }
    }
    ++line_number_;
    return true;
  }

  static std::size_t LengthNL(std::string_view s) { return !s.empty() && s.back() == '\n' ? 1 : 0; }

  std::string_view TrimLeading(std::string_view s) const {
    std::size_t i = 0;
    while (i < s.size()) {
      const auto [c, len] = base::DecodeUtf8(s.substr(i));
      if (!IsLeadingSpace(c, sep_)) break;
      i += len;
    }
    return s.substr(i);
  }

  // Reads one record into `record`; answers the line it began on, 0 at the end.
  std::size_t ReadRecord(Record& record) {
    std::string buffer;
    do {
      if (!ReadLine(buffer)) return 0;
    } while (buffer.size() == LengthNL(buffer));  // empty lines are skipped
    const std::size_t start_line = line_number_;
    record_cells_ = 0;

    std::string_view line = buffer;
    std::string next_line;  // holds the continuation of a quoted field
    while (true) {
      line = TrimLeading(line);
      std::string field;
      if (line.empty() || line.front() != '"') {
        const std::size_t i = line.find(sep_);
        if (i != std::string_view::npos) {
          record.emplace_back(line.substr(0, i));
          line.remove_prefix(i + 1);
          if (!CountCell()) return start_line;
          continue;
        }
        record.emplace_back(line.substr(0, line.size() - LengthNL(line)));
        return start_line;
      }
      line.remove_prefix(1);
      while (true) {
        const std::size_t i = line.find('"');
        if (i != std::string_view::npos) {
          field.append(line.substr(0, i));
          line.remove_prefix(i + 1);
          if (!line.empty() && line.front() == '"') {
            field += '"';
            line.remove_prefix(1);
          } else if (!line.empty() && line.front() == sep_) {
            line.remove_prefix(1);
            record.push_back(std::move(field));
            if (!CountCell()) return start_line;
            break;
          } else if (line.size() == LengthNL(line)) {
            record.push_back(std::move(field));
            return start_line;
          } else {
            field += '"';  // a bare quote inside a quoted field is text
          }
        } else if (!line.empty()) {
          field.append(line);
          if (!ReadLine(next_line)) {
            record.push_back(std::move(field));
            return start_line;
          }
          buffer.swap(next_line);
          line = buffer;
        } else {
          record.push_back(std::move(field));  // the input ended inside quotes
          return start_line;
        }
      }
    }
  }

  // Counts one more field; false once the fields could not fit the output,
  // so a line of millions of separators is refused as it is read rather than
  // after every field of it is held.
  bool CountCell() {
    // Each cell takes at least "| " + 3 + " " in the table; a record as wide
    // as the most cells a sheet may have is no document's table.
    if (++cells_ <= kMaxOutputBytes / 6 && ++record_cells_ <= kMaxTableCells) return true;
    too_many_cells_ = true;
    return false;
  }

  std::string_view data_;
  char sep_;
  std::size_t pos_ = 0;
  std::size_t line_number_ = 0;
  std::size_t cells_ = 0;
  std::size_t record_cells_ = 0;
  bool too_many_cells_ = false;
};

class DelimitedReader final : public Reader {
 public:
  DelimitedReader(char separator, std::string prefix, ReaderInfo info)
      : separator_(separator), prefix_(std::move(prefix)), info_(std::move(info)) {}

  ReaderInfo Info() const override { return info_; }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    const std::string data = DecodeUndeclaredText(TRY_WRAP(prefix_, ReadInput(in)));
    auto records = TRY_WRAP(prefix_, RecordParser(data, separator_).ReadAll());
    return TRY_WRAP(prefix_, RenderTable(std::move(records)));
  }

 private:
  char separator_;
  std::string prefix_;
  ReaderInfo info_;
};

}  // namespace

const Reader& CsvReader() {
  static const DelimitedReader reader(
      ',', "csv reader",
      {{".csv"},
       {"text/csv"},
       "CSV",
       "Converts CSV files into GitHub Flavored Markdown tables. The first row is used as the "
       "header."});
  return reader;
}

const Reader& TsvReader() {
  static const DelimitedReader reader(
      '\t', "tsv reader",
      {{".tsv", ".tab"},
       {"text/tab-separated-values"},
       "TSV",
       "Converts tab-separated value files into GFM Markdown tables. First row is treated as the "
       "header."});
  return reader;
}

}  // namespace docreader
