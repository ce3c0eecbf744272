# Role families, the tolerant reader and the shared role-fit configuration: below both the squad
# lens and the match plan, so neither library needs the other.
fmk_library(fmk_vantor_plan_base
  SOURCES src/fm_kestry/opposition/vantor_plan_base.cpp
  DEPS fmk_foundation fmk_common nlohmann_json::nlohmann_json)
