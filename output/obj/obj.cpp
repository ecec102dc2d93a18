// The obj output format's interface, over one ObjFormat.
#include "output/obj/obj.h"

#include "core/util.h"
#include "core/context.h"
#include "output/obj/obj_state.h"

namespace fenk {

ObjFormat::ObjFormat(Context& ctx) : ctx_(ctx) {}

// Until init supplies a reporter, or if it supplies an empty one, messages go to the context's
// reporter.
ErrorReporter ObjFormat::rep() const { return rep_ ? rep_ : ctx_.report; }

// Called from the constructor of ObjOutput, so the format's names and macros are set before init.
void ObjFormat::bind(OutputFormat& fmt) {
  fmt.full_name = "MS-DOS 16-bit/32-bit OMF object files";
  fmt.short_name = "obj";
  fmt.standard_macros = kObjStandardMacros;
}

// The debug format keeps no data here: every call goes to the ObjFormat, because lines and labels
// have to be tied to its segments and are written with its module.
void BorlandDebugFormat::init(OutputFormat*, std::FILE*, ErrorReporter) { obj_.debug_init(); }
void BorlandDebugFormat::line_number(const char* file, int32_t line, int32_t segto) {
  obj_.debug_line_number(file, line, segto);
}
void BorlandDebugFormat::record_label(const char* name, int32_t segment, int32_t offset,
                                      int scope, const char* special) {
  obj_.debug_record_label(name, segment, offset, scope, special);
}
void BorlandDebugFormat::type_value(uint32_t type) { obj_.debug_type_value(type); }
void BorlandDebugFormat::finish() { obj_.debug_finish(); }

void ObjFormat::init(std::FILE* out, ErrorReporter rep, LabelDefineFn define, Evaluator* eval) {
  sink_.out = out;
  sink_.uppercase_names = false;
  rep_ = rep;
  define_ = std::move(define);
  eval_ = eval;
  first_segment_number_ = ctx_.segments.fresh();
  // clear_module covers the lists and the current segment; the fields reset after it are module
  // state that it leaves alone.
  clear_module();
  module_use32_ = false;
  segment_awaiting_name_ = nullptr;
  group_awaiting_name_ = nullptr;
  external_count_ = 0;
  entry_segment_ = kNoSegment;
  entry_offset_ = 0;
}

// Drops every segment, group, symbol and pending fixup of the module.
void ObjFormat::clear_module() {
  // Segments take their unsent data and fixup records with them, so this may run only before a
  // module begins or after write_module. The lookup tables are emptied together with the lists
  // they index.
  segments_.clear();
  groups_.clear();
  segment_by_index_.clear();
  segment_by_name_.clear();
  group_by_index_.clear();
  group_by_name_.clear();
  imports_.clear();
  exports_.clear();
  absolute_publics_.clear();
  externals_.clear();
  external_by_number_.clear();
  unresolved_wrt_.clear();
  current_segment_ = nullptr;
  any_segment_ = false;
}

void ObjFormat::output_file_name(const std::string& in, std::string& out, ErrorReporter rep) {
  // The source name is kept because write_module puts it into the module's THEADR record.
  input_file_name_ = in;
  derive_output_name(in, out, ".obj", rep);
}

namespace {

// The obj output format: every operation goes to its ObjFormat; init and
// finish also start and end the debug format in use.
class ObjOutput final : public OutputFormat {
 public:
  explicit ObjOutput(Context& ctx) : state_(ctx) {
    state_.bind(*this);
    debug_formats = {&state_.borland(), null_debug_format()};
  }

  void init(std::FILE* out, ErrorReporter rep, LabelDefineFn define, Evaluator* eval) override {
    state_.init(out, rep, std::move(define), eval);
    // current_debug is used without a test, so a debug format must be selected before init is
    // called.
    current_debug->init(this, out, rep);
  }
  // No option is recognised, which the zero result reports.
  int set_info(int, const char*) override { return 0; }
  void emit(int32_t segto, const void* data, uint32_t type, int32_t segment,
            int32_t wrt) override {
    state_.emit(segto, data, type, segment, wrt);
  }
  void define_symbol(const char* name, int32_t segment, int32_t offset, int scope,
                     const char* special) override {
    state_.define_symbol(name, segment, offset, scope, special);
  }
  int32_t select_section(const char* name, int phase, int* bits) override {
    return state_.select_section(name, phase, bits);
  }
  int32_t segment_base(int32_t s) override { return state_.segment_base(s); }
  int handle_directive(const char* directive, const char* value, int phase) override {
    return state_.handle_directive(directive, value, phase);
  }
  void output_file_name(const std::string& in, std::string& out, ErrorReporter rep) override {
    state_.output_file_name(in, out, rep);
  }
  // The order matters: finish writes the module while the debug lists are still filled, the debug
  // format then drops them, and close_output closes the file and clears the segments last.
  void finish(bool debug_info) override {
    state_.finish(debug_info);
    current_debug->finish();
    state_.close_output();
  }

 private:
  ObjFormat state_;
};

}  // namespace

std::unique_ptr<OutputFormat> make_obj_format(Context& ctx) {
  return std::make_unique<ObjOutput>(ctx);
}

}  // namespace fenk
