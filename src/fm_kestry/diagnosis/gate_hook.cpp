// The calibrated gate's place in the diagnosis: diagnose_rows hands over its record and rows as its last
// step. The gate assembly (areas, causes, findings, player evidence and context layers) replaces this
// body when it is built; until then the record stays the static season diagnosis.
#include "fm_kestry/diagnosis/engine.hpp"

namespace fmk::diagnosis {

void _attach_vantor_gate(GateInputs&) {}

}  // namespace fmk::diagnosis
