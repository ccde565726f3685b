// The main window: its controls come from the layout description TF_TEILER.
#pragma once

#include "application.hpp"

class Tf_teiler : public toolkit::TForm {
public:
    toolkit::TBitBtn* BitBtn1 = nullptr;
    toolkit::TButton* b_berechnen = nullptr;
    toolkit::TEdit* e_zahl = nullptr;
    toolkit::TLabel* Label1 = nullptr;
    toolkit::TLabel* Label2 = nullptr;
    toolkit::TLabel* Label3 = nullptr;
    toolkit::TListBox* lb_teiler = nullptr;

    void b_berechnenClick(toolkit::TObject* Sender);

    static const toolkit::FormClass& Class();
};

extern Tf_teiler* f_teiler;
