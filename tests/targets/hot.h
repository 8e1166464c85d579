/* The hot procedures of busy_target, in a unit of their own. */
#ifndef QUARVEL_TARGET_HOT_H
#define QUARVEL_TARGET_HOT_H

/* HotA does three times the work of HotB per call. */
void HotA(void);
void HotB(void);

#endif
