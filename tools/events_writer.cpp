/*
 * Writes each host service call and Modbus request as one JSON object on a line of its own. A
 * method builds a Line, adds fields in output order and lets its destruction write the text, so
 * the event is out by the time the method returns. With a null stream the methods still give their
 * usual return values but write nothing. The stream is borrowed and must outlive the writer.
 */
#include "tools/events_writer.h"

#include <cmath>
#include <cstdio>

namespace tools {

std::string jsonString(const std::string& text) {
    std::string s = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass the
        // < 0x20 test below as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            s += esc;
        } else {
            s += c;
        }
    }
    return s + '"';
}

// One event: fields in the order they are added, written out as the line ends.
class EventsWriter::Line {
public:
    // "call" opens the object, so every later field can start with a comma.
    Line(std::ostream* out, const char* call) : out_(out) {
        if (out_) text_ = "{\"call\":" + jsonString(call);
    }
    // Closes the object and flushes, so events already written survive if the process ends
    // abruptly later.
    ~Line() {
        if (out_) *out_ << text_ << "}\n" << std::flush;
    }
    // `json` goes in as it is and must already be valid JSON on one line; `name` is not escaped.
    // Returning the line itself lets calls chain on one temporary.
    Line& raw(const char* name, const std::string& json) {
        if (out_) text_ += std::string(",\"") + name + "\":" + json;
        return *this;
    }
    Line& str(const char* name, const std::string& v) { return raw(name, jsonString(v)); }
    Line& num(const char* name, long long v) { return raw(name, std::to_string(v)); }
    Line& flag(const char* name, bool v) { return raw(name, v ? "true" : "false"); }
    Line& real(const char* name, float v) {
        // JSON has no infinity or NaN, and printing them would make the line unreadable to a
        // parser.
        if (!std::isfinite(v)) return raw(name, "null");
        char buf[32];
        // Nine significant digits are enough to get the same float back: 0.1f is written as
        // 0.100000001.
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
        return raw(name, buf);
    }

private:
    std::ostream* out_;
    std::string text_;
};

// The data bytes are left out and never read, so the pointer may be null.
void EventsWriter::sendSP(int code, const unsigned char*, unsigned int length, bool delay) {
    Line(out_, "SendSP").num("code", code).num("length", length).flag("delay", delay);
}

void EventsWriter::saveDeviceHistory(const unsigned char*, unsigned int length) {
    Line(out_, "SaveDeviceHistory").num("length", length);
}

void EventsWriter::reset() { Line(out_, "Reset"); }
void EventsWriter::openPort() { Line(out_, "OpenPort"); }
void EventsWriter::refreshStatus() { Line(out_, "RefreshStatus"); }

void EventsWriter::checkThreshold(const std::string& id, const std::string& name, float value,
                                  int kind) {
    Line(out_, "CheckThreshold").str("id", id).str("name", name).real("value", value).num("kind",
                                                                                         kind);
}

void EventsWriter::checkAOReport(const std::string& id, float value) {
    Line(out_, "CheckAOReport").str("id", id).real("value", value);
}

void EventsWriter::checkThresholdBool(int level, const std::string& id, const std::string& id2,
                                      const std::string& name, const std::string& name2,
                                      bool state, unsigned short seq) {
    Line(out_, "CheckThresholdBool")
        .num("level", level)
        .str("id", id)
        .str("id2", id2)
        .str("name", name)
        .str("name2", name2)
        .flag("state", state)
        .num("seq", seq);
}

// Records only how many rules came, and answers false whatever they hold.
bool EventsWriter::doBatchCheckThreshold(const std::vector<rule_value>& rules) {
    Line(out_, "DoBatchCheckThreshold").num("rules", static_cast<long long>(rules.size()));
    return false;
}

int EventsWriter::initSetting(const Json::Value& settings) {
    Json::StreamWriterBuilder compact;
    // An empty indentation keeps the settings on one line, which the one-object-per-line format
    // depends on.
    compact["indentation"] = "";
    compact["emitUTF8"] = true;
    Line(out_, "InitSetting").raw("settings", Json::writeString(compact, settings));
    return 0;
}

// The last argument, an output, is left as the caller set it.
int EventsWriter::deviceIoControl(int code, const void*, int inLen, void*, int outLen, int&) {
    Line(out_, "DeviceIoControl").num("code", code).num("inLength", inLen).num("outLength",
                                                                               outLen);
    return 0;
}

void EventsWriter::request(const host::ModbusRequest& r) {
    // In Modbus, 6 writes a single register and 16 writes several; other functions are logged as
    // reads.
    const bool write = r.function == 6 || r.function == 16;
    // A named Line, unlike the temporaries above, because the values are added conditionally; it
    // is written when the function returns.
    Line line(out_, write ? "write" : "read");
    line.num("function", r.function).num("address", r.address).num("count", r.count);
    if (write) {
        std::string values = "[";
        for (std::size_t i = 0; i < r.values.size(); ++i) {
            if (i) values += ',';
            values += std::to_string(r.values[i]);
        }
        line.raw("values", values + "]");
    }
}

}  // namespace tools
