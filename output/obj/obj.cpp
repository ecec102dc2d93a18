// The obj output format's records of operations, bound to one ObjFormat.
#include "output/obj/obj.h"

#include "common/util.h"
#include "driver/context.h"
#include "output/obj/obj_state.h"

namespace fenk {

ObjFormat::ObjFormat(Context& ctx) : ctx_(ctx) {}

ErrorReporter ObjFormat::rep() const { return rep_ ? rep_ : ctx_.report; }

void ObjFormat::bind(OutputFormat& fmt) {
  borland_.full_name = "Borland Debug Records";
  borland_.short_name = "borland";
  borland_.init = [this](OutputFormat*, std::FILE*, ErrorReporter) { debug_init(); };
  borland_.line_number = [this](const char* file, int32_t line, int32_t segto) {
    debug_line_number(file, line, segto);
  };
  borland_.record_label = [this](const char* name, int32_t segment, int32_t offset, int scope,
                                 const char* special) {
    debug_record_label(name, segment, offset, scope, special);
  };
  borland_.handle_directive = [](const char*, const char*) {};
  borland_.type_value = [this](uint32_t type) { debug_type_value(type); };
  borland_.emit = [](int, const void*) {};
  borland_.finish = [this]() { debug_finish(); };

  fmt.full_name = "MS-DOS 16-bit/32-bit OMF object files";
  fmt.short_name = "obj";
  fmt.standard_macros = kObjStandardMacros;
}

void ObjFormat::init(std::FILE* out, ErrorReporter rep, LabelDefineFn define, Evaluator* eval) {
  sink_.out = out;
  sink_.uppercase_names = false;
  rep_ = rep;
  define_ = std::move(define);
  eval_ = eval;
  first_segment_number_ = ctx_.segments.fresh();
  any_segment_ = false;
  current_segment_ = nullptr;
  segments_.clear();
  groups_.clear();
  segment_by_index_.clear();
  segment_by_name_.clear();
  group_by_index_.clear();
  group_by_name_.clear();
  imports_.clear();
  exports_.clear();
  module_use32_ = false;
  segment_awaiting_name_ = nullptr;
  group_awaiting_name_ = nullptr;
  absolute_publics_.clear();
  externals_.clear();
  external_by_number_.clear();
  external_count_ = 0;
  unresolved_wrt_.clear();
  entry_segment_ = kNoSegment;
  entry_offset_ = 0;
}

void ObjFormat::output_file_name(const std::string& in, std::string& out, ErrorReporter rep) {
  input_file_name_ = in;
  derive_output_name(in, out, ".obj", rep);
}

std::unique_ptr<OutputFormat> make_obj_format(Context& ctx) {
  auto state = std::make_shared<ObjFormat>(ctx);
  auto fmt = std::make_unique<OutputFormat>();
  state->bind(*fmt);
  fmt->debug_formats = {&state->borland(), null_debug_format()};
  fmt->current_debug = null_debug_format();
  OutputFormat* self = fmt.get();
  fmt->init = [state, self](std::FILE* out, ErrorReporter rep, LabelDefineFn define,
                            Evaluator* eval) {
    state->init(out, rep, std::move(define), eval);
    if (self->current_debug && self->current_debug->init)
      self->current_debug->init(self, out, rep);
  };
  fmt->set_info = [](int, const char*) { return 0; };
  fmt->emit = [state](int32_t segto, const void* data, uint32_t type, int32_t segment,
                      int32_t wrt) { state->emit(segto, data, type, segment, wrt); };
  fmt->define_symbol = [state](const char* name, int32_t segment, int32_t offset, int scope,
                               const char* special) {
    state->define_symbol(name, segment, offset, scope, special);
  };
  fmt->select_section = [state](const char* name, int phase, int* bits) {
    return state->select_section(name, phase, bits);
  };
  fmt->segment_base = [state](int32_t s) { return state->segment_base(s); };
  fmt->handle_directive = [state](const char* directive, const char* value, int phase) {
    return state->handle_directive(directive, value, phase);
  };
  fmt->output_file_name = [state](const std::string& in, std::string& out, ErrorReporter rep) {
    state->output_file_name(in, out, rep);
  };
  fmt->finish = [state, self](bool debug_info) {
    state->finish(debug_info);
    if (self->current_debug && self->current_debug->finish) self->current_debug->finish();
    state->close_output();
  };
  return fmt;
}

}  // namespace fenk
