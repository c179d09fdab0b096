// The choice of a partner (partner.cpp).
#pragma once

// Returns only with partnernode, partnermailbox and partneransi set; a
// "quit" or an order to leave ends the run.
void choosepartner();

// Compares two texts without regard to the case of the letters A to Z.
bool sameblind(const char* a, const char* b);
