/*
 * Keeps the one shared set of slots, created on first use.
 */
#include "pages/browser/BrowserListsSeam.h"

BrowserListsSeam &BrowserListsSeam::instance() {
    static BrowserListsSeam seam;
    return seam;
}
