#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class ParticipantListModel;

// The participants that match the search, in the order of the loaded list:
// the rows of the source that match, as an index vector. A keystroke that
// adds to the query looks only among the rows the query before it matched; one
// that takes a character back finds that query's rows kept. A new list starts
// over.
class ParticipantFilterModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ParticipantListScreen")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
public:
    explicit ParticipantFilterModel(ParticipantListModel* source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString query() const { return m_query; }
    void setQuery(const QString& query);

    // The row of the loaded list shown at `row`, or -1.
    int sourceRow(int row) const;
    const QList<int>& rows() const { return m_rows; }

Q_SIGNALS:
    void countChanged();
    void queryChanged();

private:
    void refilter(bool sourceReset);

    QPointer<ParticipantListModel> m_source;
    QString m_query;
    QString m_lowerQuery;
    QList<int> m_rows;
    // The queries typed on the way to this one, each extending the one
    // before, with their rows; the last is the current query's.
    struct Typed {
        QString lowerQuery;
        QList<int> rows;
    };
    QList<Typed> m_typed;
};

} // namespace lanyardo
