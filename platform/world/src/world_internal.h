// What the world's own sources share and nothing else sees.
#ifndef QXWORLD_INTERNAL_H
#define QXWORLD_INTERNAL_H

namespace qxw {

// Closes this process's journal and forgets what was known of it (Reload).
void ForgetJournal();

}  // namespace qxw

#endif
