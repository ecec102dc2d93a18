// Shared pieces of the encoder tests: an output format that records every
// emit call, a listing that records its calls, a reporter that collects
// messages, and helpers to build operands by hand.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/format.h"
#include "encoder/encoder_internal.h"
#include "isa/insns.h"
#include "core/listing.h"

namespace enc_test {

using namespace fenk;

struct Piece {
  int32_t segment;
  uint32_t type;
  int32_t target;
  int32_t wrt;
  std::string bytes;  // RawData bytes
  int32_t value = 0;  // Address / Rel value
};

struct Message {
  int severity;
  std::string text;
};

struct Messages {
  std::vector<Message> list;
  ErrorReporter reporter() { return ErrorReporter{this, &Messages::collect}; }
  static void collect(void* self, int severity, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    static_cast<Messages*>(self)->list.push_back({severity & sev::SeverityMask, buf});
    const int s = severity & sev::SeverityMask;
    if (s == sev::Fatal || s == sev::Panic) throw AbortRun{s == sev::Panic ? 3 : 1};
  }
  // "E:text" / "W:text" / "P:text" lines joined by '|'.
  std::string str() const {
    std::string out;
    for (const auto& m : list) {
      if (!out.empty()) out += '|';
      out += m.severity == sev::Warning ? "W:" : m.severity == sev::Error ? "E:" : "P:";
      out += m.text;
    }
    return out;
  }
};

// Everything one encoder call needs, recorded.
struct Rig {
  // The output, debug and listing operations the encoder calls, each kept
  // in the rig's lists.
  struct Format : NullOutputFormat {
    Rig& rig;
    explicit Format(Rig& r) : rig(r) {}
    void emit(int32_t segto, const void* data, uint32_t type, int32_t segment,
              int32_t wrt) override {
      Piece p{segto, type, segment, wrt, {}, 0};
      const uint32_t kind = type & OutKind::KindMask;
      if (kind == OutKind::RawData) {
        p.bytes.assign(static_cast<const char*>(data), type & OutKind::SizeMask);
      } else if (kind != OutKind::Reserve) {
        std::memcpy(&p.value, data, 4);
      }
      rig.pieces.push_back(p);
      rig.order.push_back("emit");
    }
  };
  struct Debug : NullDebugFormat {
    Rig& rig;
    explicit Debug(Rig& r) : NullDebugFormat("", ""), rig(r) {}
    void line_number(const char* file, int32_t line, int32_t seg) override {
      rig.line_calls.push_back(std::string(file) + ":" + std::to_string(line) + "@" +
                               std::to_string(seg));
      rig.order.push_back("line");
    }
  };
  struct List : NullListing {
    Rig& rig;
    explicit List(Rig& r) : rig(r) {}
    void emit(int32_t off, const void* data, uint32_t type) override {
      char buf[64];
      std::snprintf(buf, sizeof buf, "emit %d %08X", off, type);
      std::string s = buf;
      if (data && (type & OutKind::KindMask) == OutKind::RawData) {
        const auto* b = static_cast<const uint8_t*>(data);
        for (uint32_t i = 0; i < (type & OutKind::SizeMask); ++i) {
          std::snprintf(buf, sizeof buf, " %02x", b[i]);
          s += buf;
        }
      }
      rig.list_calls.push_back(s);
      rig.order.push_back("list");
    }
    void level_up(ListLevelKind k) override {
      rig.list_calls.push_back("up " + std::to_string(static_cast<int>(k)));
    }
    void level_down(ListLevelKind k) override {
      rig.list_calls.push_back("down " + std::to_string(static_cast<int>(k)));
    }
  };

  Context ctx;
  Format format{*this};
  Debug debug{*this};
  List list{*this};
  Messages msgs;
  std::vector<Piece> pieces;
  std::vector<std::string> list_calls;
  std::vector<std::string> line_calls;
  // "list", "line" and "emit", one per listing emit, line number and output emit.
  std::vector<std::string> order;
  EncoderCore core{ctx};

  Rig() {
    format.current_debug = &debug;
    ctx.state.cpu = kAllCpuLevels;
  }

  // The bytes of the image: raw bytes, absolute fields little-endian,
  // relocated fields as their value, reservations as zeros.
  std::string image() const {
    std::string out;
    for (const Piece& p : pieces) {
      const uint32_t kind = p.type & OutKind::KindMask;
      const uint32_t size = p.type & OutKind::SizeMask;
      if (kind == OutKind::RawData) {
        out += p.bytes;
      } else if (kind == OutKind::Reserve) {
        out.append(size, '\0');
      } else {
        const uint32_t n = kind == OutKind::Address ? size : kind == OutKind::Rel2 ? 2 : 4;
        for (uint32_t i = 0; i < n; ++i) out += static_cast<char>(p.value >> (8 * i));
      }
    }
    return out;
  }
  std::string hex() const {
    std::string out;
    char buf[4];
    for (unsigned char c : image()) {
      std::snprintf(buf, sizeof buf, out.empty() ? "%02x" : " %02x", c);
      out += buf;
    }
    return out;
  }

  int32_t assemble(const Instruction& insn, int bits = 16, int32_t segment = 0,
                   int32_t offset = 0) {
    return core.assemble(segment, offset, bits, ctx.state.cpu, insn, format, msgs.reporter(), list);
  }
  int32_t measure(const Instruction& insn, int bits = 16, int32_t segment = 0, int32_t offset = 0) {
    return core.measure_instruction(segment, offset, bits, ctx.state.cpu, insn, msgs.reporter());
  }
};

// Operand builders.
inline Operand reg(int r) {
  Operand o;
  o.op_class = register_classes[r] | Reg;
  o.base_reg = static_cast<int16_t>(r);
  return o;
}

inline Operand mem(int base = -1, int index = -1, int scale = 0, int32_t disp = 0,
                   OpClass size = 0) {
  Operand o;
  o.op_class = Mem | RegMem | size;
  o.base_reg = static_cast<int16_t>(base);
  o.index_reg = static_cast<int16_t>(index);
  o.scale_factor = static_cast<int16_t>(scale);
  o.off = disp;
  if (base == -1 && (index == -1 || scale == 0)) o.op_class |= AbsMem;
  return o;
}

// An immediate as the parser classifies it with the given optimisation level.
inline Operand imm(int32_t v, OpClass extra = 0, int opt_level = -1) {
  Operand o;
  o.op_class = Imm | extra;
  o.off = v;
  if (v == 1) o.op_class |= One;
  if (opt_level >= 0 && !(extra & Strict) && v >= -128 && v <= 127) o.op_class |= SByte;
  return o;
}

inline Operand label(int32_t segment, int32_t value, OpClass extra = 0) {
  Operand o;
  o.op_class = Imm | extra;
  o.seg = segment;
  o.off = value;
  return o;
}

inline Instruction insn(int opcode, std::initializer_list<Operand> ops = {}) {
  Instruction i;
  i.opcode = static_cast<int16_t>(opcode);
  int n = 0;
  for (const Operand& o : ops) i.operand_slots[n++] = o;
  i.operand_count = static_cast<int16_t>(n);
  return i;
}

// A code string from hex text ("D0 01 83 80 0D"), kept alive by the caller.
inline std::vector<uint8_t> code(const char* hex) {
  std::vector<uint8_t> out;
  unsigned v;
  int n;
  while (std::sscanf(hex, " %2x%n", &v, &n) == 1) {
    out.push_back(static_cast<uint8_t>(v));
    hex += n;
  }
  out.push_back(0);
  return out;
}

}  // namespace enc_test
