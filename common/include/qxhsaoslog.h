/* The OS log's vocabulary, shared by every tool that writes an entry with SMAppendToOSSysLog:
 * the source name and the event IDs. Severities, categories, message IDs and texts are each
 * tool's own. */
#ifndef QXHSAOSLOG_H
#define QXHSAOSLOG_H

/* The source name of every tool's entries but the power cycle tool's. */
#define QXHSA_OSLOG_SOURCE "Korvo Service Module"

/* Event IDs. */
#define QXHSA_OSLOG_EVENT_FAILURE 8194   /* 0x2002: refusals and failures */
#define QXHSA_OSLOG_EVENT_INFO 8196      /* 0x2004: information, completed operations */
#define QXHSA_OSLOG_EVENT_CANCEL 8198    /* 0x2006: a cancelled full power cycle */
#define QXHSA_OSLOG_EVENT_PRIVILEGE 8200 /* 0x2008: the power cycle tool's privilege refusal */

#endif
