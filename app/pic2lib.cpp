// PIC2 coding: see pic2deco.cpp
