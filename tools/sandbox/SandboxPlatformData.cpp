/*
 * Builds the sandbox's demo platform as in-memory JSON: events dated relative to a fixed moment,
 * the participants and tickets of each event, and the instance theme. The constructor appends the
 * events and registers a participant recipe per event through addParticipants, which also reserves
 * a contiguous range of ticket ids. The participant and ticket arrays are built only on first
 * access through made(), which participantsOf and ticketsOf share. Each person is drawn from a
 * generator seeded by their user number, so the same number gets the same name, company and photo
 * in every event. m_nextEventId and m_nextTicketId keep later events and tickets clear of earlier
 * ids.
 */
#include "SandboxPlatformData.h"

#include "SandboxPlatformImages.h"

#include <QList>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimeZone>

namespace lanyardo::sandbox {

namespace {

// Converts to UTC with milliseconds, so every timestamp in the data has the same form whatever
// zone the input carried.
QString iso(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Keeps a given name with its own family name, so scripts are never mixed across the two halves.
struct Person {
    const char* firstName;
    const char* lastName;
};

// Given names and family names are combined; the ones below are kept whole.
const char* const kFirstNames[] = {
    "Anna",  "José",     "Zoë",     "Łukasz", "Søren",  "François", "Ángel",  "Chloé",      "Björn",  "Mia",
    "Noah",  "Aoife",    "Jürgen",  "Inès",   "Mateo",  "Élodie",   "Lars",   "Priya",      "Tomás",  "Leonie",
    "Ömer",  "Kateřina", "Nikolai", "Sófia",  "Jonas",  "Ayşe",     "Rafael", "Ingrid",     "Emil",   "Clara",
    "Dário", "Hana",     "Maëlle",  "Sven",   "Fatima", "Giulia",   "Pedro",  "Małgorzata", "Ólafur", "Linnéa",
};
const char* const kLastNames[] = {
    "Müller",   "García",    "Dvořák", "Nguyễn",       "Ólafsdóttir", "Schröder",  "Kowalski", "Jørgensen",
    "Lefèvre",  "Fernández", "Öztürk", "Novák",        "Rossi",       "Silva",     "Weiß",     "Björklund",
    "O'Brien",  "Dubois",    "Łaski",  "Papadopoulos", "Janssen",     "Horváth",   "Carvalho", "Lindqvist",
    "Nakamura", "Smith",     "Çelik",  "Zieliński",    "Hoffmann",    "Marchetti", "Ferreira", "Kühn",
};
// Used when userNumber % 9 == 4, for example users 4, 13 and 22; the other users combine the two
// lists above.
const Person kWholeNames[] = {
    {"太郎", "山田"},
    {"さくら", "佐藤"},
    {"Иван", "Петров"},
    {"Анна", "Смирнова"},
    {"Αθηνά", "Παπαδοπούλου"},
    {"Νίκος", "Γεωργίου"},
    {"محمد", "العلي"},
    {"ليلى", "حداد"},
    {"민준", "김"},
    {"서연", "이"},
    {"प्रिया", "शर्मा"},
    {"伟", "王"},
    {"Nguyễn Thị", "Hương"},
    {"Maximilian-Alexander", "von Hohenberg-Schwarzenfeld"},
};
// The trailing empty string gives some participants an empty position rather than a missing one.
const char* const kPositions[] = {
    "Founder & CEO",
    "CTO",
    "Head of Partnerships",
    "Product Designer",
    "Research Fellow",
    "Investment Manager",
    "Software Engineer",
    "Programmleiterin",
    "Community Manager",
    "Directrice générale",
    "Data Scientist",
    "Head of Innovation",
    "Business Development",
    "Professor of Computer Science",
    "",
};

// typeId indexes kTypeNames, except 9, which makeParticipant names itself.
struct Company {
    const char* name;
    int typeId;       // 0: no type
    const char* logo; // "png", "jpg", "svg", "gif" or "" for none
};
// The array index also becomes the company id (300 + index) and the file name of png and jpg
// logos.
const Company kCompanies[] = {
    {"Müller & Söhne GmbH", 2, "png"},
    {"Nørrebro Ventures", 4, "jpg"},
    {"Société Lumière SAS", 2, "png"},
    {"Kraków Robotics", 1, "png"},
    {"Fraunhofer-Institut für Demo", 3, "jpg"},
    {"Stadtwerke Nordhafen", 6, "png"},
    {"Helix Accelerator", 5, "png"},
    {"Verdant Labs", 1, "svg"},
    {"株式会社サクラテック", 2, "jpg"},
    {"Öresund Capital", 4, "png"},
    {"Instituto Técnico de Lisboa", 3, ""},
    {"Pixel & Papier", 1, "gif"},
    {"Bundesamt für Beispiele", 6, "jpg"},
    {"Αιγαίο Innovation Hub", 5, "png"},
    {"Stiftung Zukunft", 9, "png"},
    {"Café Ciência", 1, ""},
    {"Nordlicht Systems AG", 2, "png"},
    {"Polar Seed Fund", 4, "jpg"},
    {"Łódź Makerspace", 0, "png"},
    {"Quantum Ξ Research", 3, "png"},
    {"Ayuntamiento de Ejemplo", 6, "png"},
    {"Blue Fjord Startups", 1, "jpg"},
    {"Tiefsee Analytics", 1, "png"},
    {"Orbital Incubator", 5, "jpg"},
};
// Index 0 is never read, because a typeId of 0 adds no type at all.
const char* const kTypeNames[] = {
    "", "Startup", "Corporate", "Research", "Investor", "Incubator & Accelerator", "Public Institution"};

// NFKD splits accented letters into a base letter plus combining marks, and only ASCII letters and
// digits are kept, lowercased: "José" gives "jose", and a Cyrillic name such as "Иван" gives an
// empty string.
QString asciiMailPart(const QString& text)
{
    QString folded = text.normalized(QString::NormalizationForm_KD);
    QString out;
    for (QChar c : folded) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            out += c.toLower();
    }
    return out;
}

} // namespace

// Events carry either integer or string ids, and this text form is the key of m_lists and
// organised: 4101 gives "4101", and "evt-7f3a" stays as it is.
QString SandboxPlatformData::idText(const QJsonValue& id)
{
    if (id.isString())
        return id.toString();
    return QString::number(id.toInteger());
}

// Tries ISO with milliseconds, then plain ISO, then a bare date taken as midnight UTC. Event 4105,
// which has only "YYYY-MM-DD" strings, reaches the third step. If nothing parses, an invalid
// QDateTime is returned.
QDateTime SandboxPlatformData::eventStart(const QJsonObject& event)
{
    // toString with a default returns that default when startTime is missing, so startDate is read
    // only in that case.
    const QString text =
        event.value(QLatin1String("startTime")).toString(event.value(QLatin1String("startDate")).toString());
    QDateTime start = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!start.isValid())
        start = QDateTime::fromString(text, Qt::ISODate);
    if (!start.isValid())
        start = QDate::fromString(text, Qt::ISODate).startOfDay(QTimeZone::utc());
    return start;
}

SandboxPlatformData::SandboxPlatformData(QString baseUrl, QDateTime now)
    : m_baseUrl(std::move(baseUrl))
    , m_now(now.toUTC())
{
    const QString media = m_baseUrl + QStringLiteral("/media");
    // 08:00 UTC of today's date, so event times do not depend on the hour at which the data is
    // built.
    const QDateTime morning = QDateTime(m_now.date(), QTime(8, 0), QTimeZone::utc());

    // These must match the ids handed to addParticipants below: 4101 gets 5,000 users and 4102
    // gets 60.
    largeEventId = 4101;
    smallEventId = 4102;
    // Upcoming.
    events.append(makeEvent(4101, QStringLiteral("Nordlicht Tech Summit 2027"), morning.addDays(3), 2,
                            QStringLiteral("Elbphilharmonie, Hamburg"), 1, media + QStringLiteral("/events/logo-1.png"),
                            QStringLiteral("#0ea5e9")));
    events.append(makeEvent(4102, QStringLiteral("Café & Code – Frühjahrsedition"),
                            morning.addDays(10).addSecs(3600 * 9), 0, QStringLiteral("Kulturbrauerei, Berlin"), 2,
                            media + QStringLiteral("/events/logo-2.png"), QStringLiteral("#e11d48")));
    // A text id; its participants also get text ids, through the true passed to addParticipants
    // further down. "#f90" is a three-digit colour.
    events.append(makeEvent(QStringLiteral("evt-7f3a"), QStringLiteral("Øresund Design Week"), morning.addDays(21), 4,
                            QStringLiteral("Nordhavn, København"), 3, QString(), QStringLiteral("#f90")));
    events.append(makeEvent(4104, QStringLiteral("東京 Product Forum"), morning.addDays(45).addSecs(3600), 1,
                            QStringLiteral("Shibuya, 東京"), 0, media + QStringLiteral("/logos/gif-logo.gif"),
                            QString()));
    {
        // Only dates, no times: as some older events carry them.
        QJsonObject dated = makeEvent(4105, QStringLiteral("Startup Night Zürich"), morning.addDays(60), 0,
                                      QStringLiteral("Zürich"), 0, QString(), QString());
        // Both timed fields go before the date-only fields are added, so eventStart falls through
        // to its bare-date parse for this event.
        dated.remove(QStringLiteral("startTime"));
        dated.remove(QStringLiteral("endTime"));
        dated.insert(QStringLiteral("startDate"), morning.addDays(60).date().toString(Qt::ISODate));
        dated.insert(QStringLiteral("endDate"), morning.addDays(60).date().toString(Qt::ISODate));
        events.append(dated);
    }
    // Six hours after m_now rather than after the morning, so it lies ahead of the build moment
    // whatever the hour.
    events.append(makeEvent(4106, QStringLiteral("Badge Desk Rehearsal"), m_now.addSecs(3600 * 6), 0,
                            QStringLiteral("Online"), 0, QString(), QStringLiteral("#16a34a")));
    // Past.
    events.append(makeEvent(4090, QStringLiteral("Nordlicht Tech Summit 2025"), morning.addDays(-200), 2,
                            QStringLiteral("Elbphilharmonie, Hamburg"), 4, media + QStringLiteral("/events/logo-1.png"),
                            QStringLiteral("#0ea5e9")));
    events.append(makeEvent(4091, QStringLiteral("Winter Meetup Łódź"), morning.addDays(-40), 0,
                            QStringLiteral("Manufaktura, Łódź"), 5, QString(), QStringLiteral("#7c3aed")));
    events.append(makeEvent(4092, QStringLiteral("Αθήνα Open Data Day"), morning.addDays(-90), 0,
                            QStringLiteral("Αθήνα"), 0, media + QStringLiteral("/events/logo-3.png"), QString()));
    {
        // A start time but no start date.
        QJsonObject timed = makeEvent(4093, QStringLiteral("Hackathon Nachlese"), morning.addDays(-12), 0,
                                      QStringLiteral("Köln"), 6, QString(), QStringLiteral("#0f172a"));
        // Only startTime and endTime remain, and startTime is the field eventStart reads first.
        timed.remove(QStringLiteral("startDate"));
        timed.remove(QStringLiteral("endDate"));
        events.append(timed);
    }
    // Collects every event appended so far. Event 4200 is appended after this loop, which is what
    // keeps it out of organised.
    for (const QJsonValue& event : std::as_const(events))
        organised.insert(idText(event.toObject().value(QLatin1String("id"))));
    // An event the demo account only attends: the organiser filter leaves it out.
    events.append(makeEvent(4200, QStringLiteral("Partner Conference (attending)"), morning.addDays(14), 1,
                            QStringLiteral("Wien"), 7, QString(), QStringLiteral("#334155")));

    // User numbers 0–4999; with integer ids these become participant ids 20000–24999.
    QList<int> users;
    for (int i = 0; i < 5000; ++i)
        users.append(i);
    addParticipants(4101, users, 1);
    // The 60-participant event shares ten people with the large one.
    users.clear();
    // Users 0–9 are also in event 4101, so those ten people appear with identical ids and details
    // in both events; the other 50 run from 5000 to 5049.
    for (int i = 0; i < 10; ++i)
        users.append(i);
    for (int i = 0; i < 50; ++i)
        users.append(5000 + i);
    addParticipants(4102, users, 2);
    users.clear();
    // Twelve users, 5100–5111, whose ids become base-36 text such as "u-3xo" for 5100.
    for (int i = 0; i < 12; ++i)
        users.append(5100 + i);
    addParticipants(QStringLiteral("evt-7f3a"), users, 3, true);
    // Each event gets 25 users starting at 5200 + (event % 100) * 40: 4104 gives 5360–5384 and
    // 4200 gives 5200–5224. The remainders 4, 5, 6, 90, 91, 92, 93 and 0 are distinct and 25 < 40,
    // so no two ranges overlap. event % 100 also serves as the eventIndex.
    for (const int event : {4104, 4105, 4106, 4090, 4091, 4092, 4093, 4200}) {
        users.clear();
        for (int i = 0; i < 25; ++i)
            users.append(5200 + event % 100 * 40 + i);
        addParticipants(event, users, event % 100);
    }

    // Must follow addParticipants(4102). It builds the small event's lists at once and takes two
    // ticket ids after every range reserved above.
    addDeskCases(idText(smallEventId));
    // Some check-ins of the small event happened already this morning.
    QJsonArray& small = ticketsOf(idText(smallEventId));
    // Indices 0, 7, 14, 21 and 28 count the two tickets that addDeskCases inserted. The times run
    // from an hour before m_now in five-minute steps and replace any empty scannedAt.
    for (int i = 0; i < 5; ++i) {
        QJsonObject ticket = small.at(i * 7).toObject();
        ticket.insert(QStringLiteral("scannedAt"), iso(m_now.addSecs(-3600 + i * 300)));
        small.replace(i * 7, ticket);
    }

    // The media URLs here share m_baseUrl with the event and participant images.
    theme = QJsonObject{
        {QStringLiteral("id"), 3},
        {QStringLiteral("name"), QStringLiteral("Orvanta Demo")},
        {QStringLiteral("general"), QJsonObject{{QStringLiteral("mainColor"), QStringLiteral("#4f46e5")},
                                                {QStringLiteral("secondaryColor"), QStringLiteral("#0ea5e9")},
                                                {QStringLiteral("fontFamily"), QStringLiteral("Inter")}}},
        {QStringLiteral("logos"),
         QJsonObject{{QStringLiteral("logo"), media + QStringLiteral("/platform/logo.png")},
                     {QStringLiteral("favicon"), media + QStringLiteral("/platform/logo.png")}}},
    };
}

// With days > 0 the end is that many days later at start + 9 h: event 4101 starts at 08:00 and
// ends at 17:00 two days later. With days 0 it ends 8 h after the start. startDate and endDate
// carry the same full timestamps as startTime and endTime. An imageNumber of 0, an empty logo or
// an empty colour leaves out the matching key.
QJsonObject SandboxPlatformData::makeEvent(const QJsonValue& id, const QString& name, const QDateTime& start, int days,
                                           const QString& location, int imageNumber, const QString& logo,
                                           const QString& colour) const
{
    const QDateTime end = days > 0 ? start.addDays(days).addSecs(3600 * 9) : start.addSecs(3600 * 8);
    QJsonObject event{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("title"), name},
        {QStringLiteral("description"), QStringLiteral("Demo event of the Lanyardo sandbox platform.")},
        {QStringLiteral("startTime"), iso(start)},
        {QStringLiteral("endTime"), iso(end)},
        {QStringLiteral("startDate"), iso(start)},
        {QStringLiteral("endDate"), iso(end)},
        {QStringLiteral("location"), location},
        {QStringLiteral("isPublic"), true},
    };
    if (imageNumber > 0)
        event.insert(QStringLiteral("image"),
                     m_baseUrl + QStringLiteral("/media/events/image-%1.jpg").arg(imageNumber));
    if (!logo.isEmpty())
        event.insert(QStringLiteral("logo"), logo);
    if (!colour.isEmpty())
        event.insert(QStringLiteral("colors"),
                     QJsonObject{{QStringLiteral("mainColor"), colour},
                                 {QStringLiteral("secondaryColor"), QStringLiteral("#ffffff")}});
    return event;
}

// Every draw comes from a generator seeded only by userNumber, in a fixed order: name, position,
// company, registration date. Reordering or adding draws changes every generated person. The
// whole-name branch draws once and the other branch twice, which shifts all later draws.
QJsonObject SandboxPlatformData::makeParticipant(int userNumber, const QJsonValue& id, qint64 ticketId,
                                                 int eventIndex) const
{
    QRandomGenerator random(quint32(userNumber * 7919 + 17));
    QString firstName, lastName;
    if (userNumber % 9 == 4) {
        const Person& person = kWholeNames[random.bounded(int(std::size(kWholeNames)))];
        firstName = QString::fromUtf8(person.firstName);
        lastName = QString::fromUtf8(person.lastName);
    } else {
        firstName = QString::fromUtf8(kFirstNames[random.bounded(int(std::size(kFirstNames)))]);
        lastName = QString::fromUtf8(kLastNames[random.bounded(int(std::size(kLastNames)))]);
    }
    QString mailName = asciiMailPart(firstName) + u'.' + asciiMailPart(lastName);
    // An empty result on both sides leaves just ".", which is one character long, so "guest" is
    // used. The user number in the address still keeps each email distinct.
    if (mailName.size() < 3)
        mailName = QStringLiteral("guest");
    QJsonObject participant{
        {QStringLiteral("id"), id},
        {QStringLiteral("firstName"), firstName},
        {QStringLiteral("lastName"), lastName},
        {QStringLiteral("title"), userNumber % 11 == 0 ? QStringLiteral("Dr.") : QString()},
        {QStringLiteral("position"), QString::fromUtf8(kPositions[random.bounded(int(std::size(kPositions)))])},
        {QStringLiteral("email"), QStringLiteral("%1.%2@example.org").arg(mailName).arg(userNumber)},
    };
    // About one in five has no photo.
    if (userNumber % 5 != 3) {
        // The portrait number cycles modulo kPortraitCount. Odd numbers get a .jpg URL and even
        // ones a .png URL, so both formats are served.
        const int portrait = userNumber % SandboxPlatformImages::kPortraitCount;
        participant.insert(
            QStringLiteral("profilePicture"),
            m_baseUrl + QStringLiteral("/media/portraits/%1.%2").arg(portrait).arg(portrait % 2 ? "jpg" : "png"));
    }
    // About one in six has no company.
    if (userNumber % 6 != 1) {
        // The company id 300 + index is the same for every participant drawn into the same
        // company.
        const int index = int(random.bounded(int(std::size(kCompanies))));
        const Company& company = kCompanies[index];
        QJsonObject record{{QStringLiteral("id"), 300 + index},
                           {QStringLiteral("name"), QString::fromUtf8(company.name)}};
        const QString logo = QString::fromLatin1(company.logo);
        // All svg companies share one logo file and all gif companies another. png and jpg logos
        // are named by index, so index 1 gives logos/1.jpg.
        if (logo == u"svg")
            record.insert(QStringLiteral("logo"), m_baseUrl + QStringLiteral("/media/logos/svg-logo.svg"));
        else if (logo == u"gif")
            record.insert(QStringLiteral("logo"), m_baseUrl + QStringLiteral("/media/logos/gif-logo.gif"));
        else if (!logo.isEmpty())
            record.insert(QStringLiteral("logo"),
                          m_baseUrl + QStringLiteral("/media/logos/%1.%2").arg(index).arg(logo));
        // kTypeNames has seven entries (0–6), so 9 is named explicitly here, and 0 adds no type
        // key.
        if (company.typeId == 9)
            record.insert(QStringLiteral("type"), QJsonObject{{QStringLiteral("id"), 9},
                                                              {QStringLiteral("name"), QStringLiteral("Foundation")}});
        else if (company.typeId > 0)
            record.insert(QStringLiteral("type"),
                          QJsonObject{{QStringLiteral("id"), company.typeId},
                                      {QStringLiteral("name"), QString::fromLatin1(kTypeNames[company.typeId])}});
        participant.insert(QStringLiteral("company"), record);
    }
    // A whole-second offset of up to 90 days before m_now.
    participant.insert(QStringLiteral("registrationDate"), iso(m_now.addSecs(-qint64(random.bounded(90 * 86400)))));
    // Only user 0 in eventIndex 1 (event 4101) is marked as organiser.
    participant.insert(QStringLiteral("isOrganizer"), userNumber == 0 && eventIndex == 1);
    // The participant's own list names only this ticket. addDeskCases later adds a second entry or
    // empties the list for a few people.
    participant.insert(
        QStringLiteral("tickets"),
        QJsonArray{QJsonObject{{QStringLiteral("id"), ticketId},
                               {QStringLiteral("name"),
                                userNumber % 13 == 0 ? QStringLiteral("VIP") : QStringLiteral("General Admission")}}});
    return participant;
}

// Records only the recipe; made() builds the arrays later. The ticket-id range is reserved now, so
// ids do not depend on which event is opened first: 4101 gets 900001–905000 and 4102 gets
// 905001–905060. Registering the same id again replaces the entry with a new range.
void SandboxPlatformData::addParticipants(const QJsonValue& eventId, const QList<int>& userNumbers, int eventIndex,
                                          bool textIds)
{
    Lists lists;
    lists.eventId = eventId;
    lists.userNumbers = userNumbers;
    lists.eventIndex = eventIndex;
    lists.textIds = textIds;
    lists.firstTicketId = m_nextTicketId;
    m_nextTicketId += userNumbers.size();
    m_lists.insert(idText(eventId), lists);
}

// Returns a reference into m_lists, which stays valid only until m_lists gains entries. An
// unregistered id gets a new empty entry and empty arrays.
QJsonArray& SandboxPlatformData::participantsOf(const QString& eventId)
{
    return made(eventId).participants;
}
QJsonArray& SandboxPlatformData::ticketsOf(const QString& eventId)
{
    return made(eventId).tickets;
}

// The made flag makes the build happen once; later calls return the stored arrays. Participant ids
// are "u-" plus the user number in base 36 when textIds is set, and 20000 + user otherwise.
SandboxPlatformData::Lists& SandboxPlatformData::made(const QString& eventId)
{
    Lists& lists = m_lists[eventId];
    if (lists.made)
        return lists;
    lists.made = true;
    qint64 ticketId = lists.firstTicketId;
    for (const int user : std::as_const(lists.userNumbers)) {
        const QJsonValue id =
            lists.textIds ? QJsonValue(QStringLiteral("u-%1").arg(user, 0, 36)) : QJsonValue(20000 + user);
        const QJsonObject participant = makeParticipant(user, id, ticketId, lists.eventIndex);
        lists.participants.append(participant);
        QJsonObject ticket{{QStringLiteral("id"), ticketId},
                           {QStringLiteral("userId"), id},
                           {QStringLiteral("eventId"), lists.eventId}};
        // Ticket i of the list gets firstTicketId + i. Below, the % 17 == 5 test comes first, so
        // user 56, which matches both tests, gets "Guest of …".
        ++ticketId;
        // Some tickets carry the holder's name, a few someone else's.
        if (user % 17 == 5)
            ticket.insert(QStringLiteral("personalization"),
                          QStringLiteral("Guest of %1").arg(participant.value(QLatin1String("lastName")).toString()));
        else if (user % 4 == 0)
            ticket.insert(QStringLiteral("personalization"),
                          participant.value(QLatin1String("firstName")).toString() + u' ' +
                              participant.value(QLatin1String("lastName")).toString());
        // Every third user's ticket has an empty scannedAt string.
        if (user % 3 == 0)
            ticket.insert(QStringLiteral("scannedAt"), QString()); // not scanned: empty rather than missing
        // tickets and participants stay in the same order, which addDeskCases relies on.
        lists.tickets.append(ticket);
    }
    return lists;
}

// Edits tickets and people at fixed indices up to 6, so the event needs at least seven
// participants; the small event has 60. All edits come before the two inserts, so indices 1, 3 and
// 6 still mean the original tickets.
void SandboxPlatformData::addDeskCases(const QString& eventId)
{
    Lists& lists = made(eventId);
    QJsonArray& people = lists.participants;
    QJsonArray& tickets = lists.tickets;
    auto ticketAt = [&](int index) { return tickets.at(index).toObject(); };
    auto person = [&](int index) { return people.at(index).toObject(); };
    auto fullName = [](const QJsonObject& participant) {
        return participant.value(QLatin1String("firstName")).toString() + u' ' +
               participant.value(QLatin1String("lastName")).toString();
    };

    // The holder's own name with blanks around it: the normal badge.
    QJsonObject ticket = ticketAt(1);
    ticket.insert(QStringLiteral("personalization"), QStringLiteral("  ") + fullName(person(1)) + QStringLiteral("  "));
    tickets.replace(1, ticket);
    // Only blanks: the normal badge too.
    ticket = ticketAt(3);
    ticket.insert(QStringLiteral("personalization"), QStringLiteral("   "));
    tickets.replace(3, ticket);
    // Someone else's name on the ticket: printed in place of the holder's.
    ticket = ticketAt(6);
    ticket.insert(QStringLiteral("personalization"), QStringLiteral("Plus-one: Ilse Brandt"));
    tickets.replace(6, ticket);

    // A holder with two tickets (a day pass and a workshop): two badges.
    QJsonObject holder = person(2);
    // Taken after every range reserved by addParticipants, so no generated ticket shares this id.
    const qint64 secondId = m_nextTicketId++;
    QJsonArray entries = holder.value(QLatin1String("tickets")).toArray();
    entries.append(QJsonObject{{QStringLiteral("id"), secondId}, {QStringLiteral("name"), QStringLiteral("Workshop")}});
    holder.insert(QStringLiteral("tickets"), entries);
    people.replace(2, holder);
    // A ticket bought for the holder by someone else: the holder's list does
    // not name it, only its userId leads to them.
    holder = person(4);
    // Ticket 4 in the tickets array still carries this person's userId.
    holder.insert(QStringLiteral("tickets"), QJsonArray());
    people.replace(4, holder);
    // A ticket of nobody in the list (registered after the list was loaded).
    const qint64 strangerId = m_nextTicketId++;
    // This inserted ticket matches the Workshop entry added to person 2 above. It shifts the
    // original ticket 3 to index 4.
    tickets.insert(3, QJsonObject{{QStringLiteral("id"), secondId},
                                  {QStringLiteral("userId"), person(2).value(QLatin1String("id"))},
                                  {QStringLiteral("eventId"), lists.eventId}});
    // Inserted after the first insert, so this lands at index 6 of the shifted array. 99999 is not
    // among this event's participant ids (20000–20009 and 25000–25049).
    tickets.insert(6, QJsonObject{{QStringLiteral("id"), strangerId},
                                  {QStringLiteral("userId"), 99999},
                                  {QStringLiteral("eventId"), lists.eventId}});
}

// Takes its id from m_nextEventId, so the first call gives 4300. Users 10000 and up become
// participant ids 30000 and up, with eventIndex 9. They are generated only on the first
// participantsOf or ticketsOf call.
QJsonValue SandboxPlatformData::addCongress(int participants)
{
    const int id = m_nextEventId++;
    const QDateTime morning = QDateTime(m_now.date(), QTime(8, 0), QTimeZone::utc());
    events.append(makeEvent(id, QStringLiteral("Orvanta World Congress"), morning.addDays(1), 3,
                            QStringLiteral("Messe, Frankfurt am Main"), 1, QString(), QStringLiteral("#0f766e")));
    // Same text as idText gives for an integer id.
    organised.insert(QString::number(id));
    QList<int> users;
    users.reserve(participants);
    for (int i = 0; i < participants; ++i)
        users.append(10000 + i);
    addParticipants(id, users, 9);
    return id;
}

// The id counters are kept, so events added afterwards get ids that were not used before; the
// theme stays.
void SandboxPlatformData::clearEvents()
{
    events = QJsonArray();
    organised.clear();
    m_lists.clear();
}

// One event per day from tomorrow at 09:30 UTC. Names count from id 4299, so id 4300 becomes "#1".
// Only every third event has an image: i = 0, 3, 6, 9 give images 1, 4, 7, 3. Rooms cycle through
// 100–119. Each is registered with an empty list, so hasEvent finds it and its arrays are empty.
void SandboxPlatformData::addUpcomingEvents(int count)
{
    const QDateTime morning = QDateTime(m_now.date(), QTime(9, 30), QTimeZone::utc());
    for (int i = 0; i < count; ++i) {
        const int id = m_nextEventId++;
        events.append(makeEvent(id, QStringLiteral("Workshop Series #%1").arg(id - 4299), morning.addDays(1 + i), 0,
                                QStringLiteral("Room %1").arg(100 + i % 20), i % 3 ? 0 : 1 + i % 7, QString(),
                                QString()));
        organised.insert(QString::number(id));
        addParticipants(id, {}, 0);
    }
}

} // namespace lanyardo::sandbox
