#pragma once
// Every lens screen registers its pages and form actions once, when the dashboard's server is made.

namespace fmk::ui {

void install_screens();

// Each screen family's own registration.
void install_tactics_pages();
void install_vantor_pages();
void install_office_pages();
void install_kestry_pages();
void install_orrel_pages();

}  // namespace fmk::ui
