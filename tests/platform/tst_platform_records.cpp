/*
 * Checks the record helpers the upper layers share: ids compare and key by both value and JSON
 * kind, display names are built from loosely typed fields, and a ticket's holder is found among
 * participants. Each slot runs the helpers on literal JSON and compares against fixed answers.
 */
#include "PlatformRecords.h"

#include <QJsonArray>
#include <QTest>

// The record rules every layer above the platform reads records by.

using namespace lanyardo;

class TestPlatformRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void idsMatchInValueAndKind()
    {
        // A number matches whatever its JSON form (42 and 42.0), but never the same digits as
        // text.
        QVERIFY(samePlatformId(QJsonValue(42), QJsonValue(42.0)));
        QVERIFY(samePlatformId(QJsonValue("ab-7"), QJsonValue("ab-7")));
        QVERIFY(!samePlatformId(QJsonValue(42), QJsonValue("42")));
        // Two null ids do not match, so records lacking an id are never taken for one another.
        QVERIFY(!samePlatformId(QJsonValue(), QJsonValue()));
        // Keys follow the same rule as the comparison, so a hash keyed by them groups 42 with 42.0
        // but not with "42".
        QVERIFY(platformIdKey(QJsonValue(42)) != platformIdKey(QJsonValue("42")));
        QCOMPARE(platformIdKey(QJsonValue(42)), platformIdKey(QJsonValue(42.0)));
    }

    void names_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("participant");
        QTest::addColumn<QString>("event");
        // The participant name is first and last name joined by one space, kept even when a part
        // is empty, so a record with neither part gives " ".
        QTest::newRow("both parts") << QJsonObject{{"firstName", "Jane"}, {"lastName", "Doe"}} << "Jane Doe"
                                    << "";
        QTest::newRow("a missing part is empty text") << QJsonObject{{"firstName", "Zoë"}} << "Zoë "
                                                      << "";
        QTest::newRow("a part that is no text is empty text")
            << QJsonObject{{"firstName", 42}, {"lastName", "Doe"}} << " Doe"
            << "";
        // The event name takes "name" when it is text, else "title"; a field of any other JSON
        // kind counts as absent.
        QTest::newRow("event name before title") << QJsonObject{{"name", "Summit"}, {"title", "Old title"}} << " "
                                                 << "Summit";
        QTest::newRow("event title without a name") << QJsonObject{{"title", "Meetup"}} << " "
                                                    << "Meetup";
        QTest::newRow("event name of the wrong kind") << QJsonObject{{"name", 5}, {"title", QJsonArray{}}} << " "
                                                      << "";
    }

    void names()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, participant);
        QFETCH(QString, event);
        QCOMPARE(participantDisplayName(record), participant);
        QCOMPARE(eventDisplayName(record), event);
    }

    void ticketHolderByEntryElseUserId()
    {
        // Participant 2 has a text id and no tickets; participant 3 holds a ticket whose id is
        // text.
        const QList<Participant> people{
            {{"id", 1}, {"tickets", QJsonArray{QJsonObject{{"id", 10}}}}},
            {{"id", "2"}, {"tickets", QJsonArray{}}},
            {{"id", 3}, {"tickets", QJsonArray{QJsonObject{{"id", "30"}}}}},
        };
        // Ticket 10 belongs to participant 1, so the ticket entry wins over userId 3.
        QCOMPARE(ticketHolder(people, {{"id", 10}, {"userId", 3}})->value("id"), QJsonValue(1));
        QCOMPARE(ticketHolder(people, {{"id", 99}, {"userId", "2"}})->value("id"), QJsonValue("2"));
        // Ids keep their kind: the number 2 is not the text "2", nor 30 the text "30".
        QVERIFY(!ticketHolder(people, {{"id", 99}, {"userId", 2}}));
        // With no userId there is nothing left to try, and the result is empty.
        QVERIFY(!ticketHolder(people, {{"id", 30}}));
        QCOMPARE(ticketHolder(people, {{"id", "30"}})->value("id"), QJsonValue(3));
    }
};

QTEST_GUILESS_MAIN(TestPlatformRecords)
#include "tst_platform_records.moc"
