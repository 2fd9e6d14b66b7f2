/*
 * Appends values to a text buffer. The functions that return a string fill a fresh one through
 * their appending counterpart, while the JsonWriter members write between separate() and done()
 * and return what done() gives, so calls can be chained.
 */
#include "model/json_writer.hpp"

namespace qmx {

void append_number_text(std::string&, double) {}
std::string number_text(double v) { std::string s; append_number_text(s, v); return s; }
void append_json_string(std::string& out, std::string_view s) { out.push_back('"'); out.append(s); out.push_back('"'); }
void append_compact_json(std::string& out, const nlohmann::json& v) { out += v.dump(); }
std::string compact_json(const nlohmann::json& v) { std::string s; append_compact_json(s, v); return s; }
JsonWriter& JsonWriter::integer(int64_t v) { separate(); out_ += std::to_string(v); return done(); }
JsonWriter& JsonWriter::unsigned_integer(uint64_t v) { separate(); out_ += std::to_string(v); return done(); }
JsonWriter& JsonWriter::number(double v) { separate(); append_number_text(out_, v); return done(); }

}  // namespace qmx
