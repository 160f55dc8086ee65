/*
 * Builds at compile time a table of numbered messages, each with six language columns, and returns
 * the text from the column that PGLanguage selects. buildTable first gives every slot from 0 to
 * PGLangStrEntryCount - 1 its own number and empty texts, then copies each known entry into the
 * slot of its number, so numbers without an entry yield an empty string. GetPGLangStr reads that
 * table. The S1, S2 and S3 variants build on one another, each filling one more placeholder after
 * the previous ones are filled. CheckPGLangStrEntries walks the table and throws EPixelGraphic as
 * soon as a slot does not hold its own number.
 */
#include "imaging/messages.h"

namespace imaging {

// Every lookup in the program reads this one value, so changing it switches the language for all
// later messages. It is unsigned, so only values above 5 fall outside the six columns, and
// GetPGLangStr answers those with an empty string instead of indexing past the array.
std::uint8_t PGLanguage = 0;

namespace {

using Texts = std::array<std::string_view, 6>;

// One row of the source list. number picks the slot buildTable copies the texts into; it must stay
// below PGLangStrEntryCount, because buildTable indexes the table with it unchecked.
struct KnownEntry {
    int number;
    // Columns follow PGLanguage's order. The sixth column is empty in every entry except 25, so
    // with PGLanguage set to 5 nearly every lookup returns an empty string.
    Texts texts;
};

// Entries that no operation of this system shows (5, 23, the filter dialogs' 37 to 83) keep
// their numbers; only the two whose English text is known carry it.
constexpr KnownEntry knownEntries[] = {
    {1,
     {"X, Y index out of range", "X, Y Index außerhalb des zulässigen Bereiches",
      "Valeurs de X, Y hors bornes", "X, Y index buiten het toegestane bereik",
      "Valores de x e y fuera de rango", ""}},
    {2, {"No palette", "Keine Palette", "Pas de palette", "Geen palet", "No paleta", ""}},
    {3,
     {"Invalid palette index", "Ungültiger Palettenindex", "Indice de palette invalide",
      "Ongeldige palet index", "Indice de paleta inválido", ""}},
    {4,
     {"Unknown clipboard format", "Unbekanntes Zwischenablageformat",
      "Format de Presse-papiers inconnu", "Onbekend klembord formaat",
      "Formato de portapapeles inválido", ""}},
    {5, {"Invalid temporary file", "", "", "", "", ""}},
    {6,
     {"Unknown file format", "Unbekanntes Dateiformat", "Format de fichier inconnu",
      "Onbekend bestand formaat", "Formato de fichero desconocido", ""}},
    {7, {"%S1 invalid", "%S1 ungültig", "%S1 invalide", "%S1 ongeldig", "%S1 inválido", ""}},
    {8, {"black and white", "schwarz-weiß", "noir et blanc", "zwart-wit", "blanco y negro", ""}},
    {9, {"2 colors", "2 Farben", "2 couleurs", "2 kleuren", "2 colores", ""}},
    {10,
     {"16 shades of gray", "16 Graustufen", "16 niveaux de gris", "16 grijstrappen",
      "16 tonos de gris", ""}},
    {11,
     {"16 system colors", "16 Systemfarben", "16 couleurs système", "16 systeemkleuren",
      "16 colores de sistema", ""}},
    {12, {"16 colors", "16 Farben", "16 couleurs", "16 kleuren", "16 colores", ""}},
    {13,
     {"256 shades of gray", "256 Graustufen", "256 niveaux de gris", "256 grijstrappen",
      "256 tonos de gris", ""}},
    {14, {"256 colors", "256 Farben", "256 couleurs", "256 kleuren", "256 colores", ""}},
    {15,
     {"16.7 million colors", "16.7 Millionen Farben", "16.7 millions de couleurs",
      "16,7 miljoen kleuren", "16,7 millones de colores", ""}},
    {16, {"%S1 is empty", "%S1 ist leer", "%S1 est vide", "%S1 is leeg", "%S1 está vacío", ""}},
    {17,
     {"The graphic cannot be saved to a %S1 file with the current color resolution "
      "(%S2).\n\nThe graphic will be saved with a different color resolution (%S3).",
      "Die Grafik kann nicht mit der augenblicklichen Farbauflösung (%S2) in eine %S1 Datei "
      "gespeichert werden.\n\nDie Grafik wird mit einer anderen Auflösung (%S3) gespeichert.",
      "L'image ne peut être enregistrée dans un fichier %S1 avec l'actuelle profondeur de "
      "couleur (%S2).\n\nL'image sera enregistrée avec une profondeur de couleur différente "
      "(%S3).",
      "De afbeelding kan niet met de huidige kleuren resolutie (%S2) opgeslagen worden in een "
      "%S1 bestand.\n\nDe afbeelding zal met een andere resolutie (%S3) opgeslagen worden.",
      "El gráfico no puede ser grabado en el fichero %S1 con la resolución de color actual "
      "(%S2)\n\nEl gráfico sera grabado con una resolución de color diferente (%S3).",
      ""}},
    {18,
     {"The graphic cannot be saved with to a %S1 file with the current color resolution (%S2)",
      "Die Grafik kann nicht mit der augenblicklichen Farbauflösung (%S2) in eine %S1 Datei "
      "gespeichert werden",
      "L'image ne peut être enregistrée dans un fichier %S1 avec l'actuelle profondeur de "
      "couleur (%S2).",
      "De afbeelding kan niet met de huidige kleuren resolutie (%S2) opgeslagen worden in een "
      "%S1 bestand.",
      "El gráfico no puede ser grabado en el fichero %S1 con la resolución de color actual (%S2)",
      ""}},
    {19,
     {"Unknown file extension \"%S1\"", "Unbekannte Dateinamenerweiterung \"%S1\"",
      "Extension de fichier inconnue \"%S1\".", "Onbekende bestand extensie",
      "Extensión de fichero desconocida \"%S1\"", ""}},
    {20,
     {"Invalid value for %S1", "Ungültiger Wert für %S1", "Valeur incorrecte pour %S1",
      "Ongeldige waarde voor %S1", "Valor inválido para %S1", ""}},
    {21,
     {"Negative height", "Nagative Höhe", "Hauteur négative", "Negatieve hoogte", "Altura negativa",
      ""}},
    {22,
     {"Negative width", "Negative Breite", "Largeur négative", "Negatieve breedte",
      "Anchura negativa", ""}},
    {23,
     {"Cannot apply this filter to a source that is identical to the target", "", "", "", "", ""}},
    {24, {"bit", "Bit", "bit", "bit", "bit", ""}},
    {25,
     {"Image files", "Grafikdateien", "Images", "Grafische bestanden", "Ficheros gráficos",
      "Image files"}},
    {26,
     {"All files", "Alle Dateien", "Tous les fichiers", "Alle bestanden", "Todos los ficheros",
      ""}},
    {27,
     {"Invalid size of %S1", "Ungültige Größe von %S1", "Taille incorrecte de %S1",
      "Ongeldige grootte voor %S1", "Tamaño inválido de %S1", ""}},
    {28, {"Warning", "Warnung", "Avertissement", "Waarschuwing", "Atención", ""}},
    {29,
     {"Operation aborted on user request", "Vorgang auf Anwender-Wunsch abgebrochen",
      "Opération abandonnée par l'utilisateur.", "Voortgang door de gebruiker onderbroken",
      "Operación interrumpida por el usuario", ""}},
    {30,
     {"Not supported subformat", "Nicht unterstütztes Unterformat", "Sous-format non supporté.",
      "Niet ondersteund subformaat", "Subformato no soportado", ""}},
    {31, {"%S1 failed", "%S1 fehlgeschlagen", "%S1 a échoué", "%S1 mislukt", "%S1 ha fallado", ""}},
    {32,
     {"Unexpected end of file", "Unerwartetes Dateiende", "Fin de fichier inattendue.",
      "Onverwacht einde van bestand", "Final de fichero inesperado", ""}},
    {33,
     {"Unknown subformat", "Unbekanntes Unterformat", "Sous-format inconnu", "Onbekend subformaat",
      "Subformato desconocido", ""}},
    {34,
     {"Not a %S1 file", "Keine %S1 Datei", "Ce n'est pas un fichier %S1", "Geen %S1 bestand",
      "No es un fichero %S1", ""}},
    {35,
     {"Width = 0 or Height = 0", "Breite oder Höhe gleich 0", "La hauteur ou la largeur est nulle",
      "Breedte of hoogte gelijk aan 0", "Altura o anchura nulas", ""}},
    {36,
     {"Invalid color resolution", "Ungültige Farbauflösung", "Profondeur de couleur invalide",
      "Ongeldige kleur resolutie", "Resolución de color inválida", ""}},
    // Readers' refusals of what a format allows but the library does not read.
    {85,
     {"Unsupported compression %S1", "Nicht unterstützte Kompression %S1",
      "Compression %S1 non supportée", "Niet ondersteunde compressie %S1",
      "Compresión %S1 no soportada", ""}},
    {86,
     {"%S1 bits per sample not supported", "%S1 Bit pro Sample nicht unterstützt",
      "%S1 bits par échantillon non supportés", "%S1 bits per sample niet ondersteund",
      "%S1 bits por muestra no soportados", ""}},
    {87,
     {"Tiles not supported", "Kacheln nicht unterstützt", "Tuiles non supportées",
      "Tegels niet ondersteund", "Mosaicos no soportados", ""}},
    {88,
     {"BigTIFF not supported", "BigTIFF nicht unterstützt", "BigTIFF non supporté",
      "BigTIFF niet ondersteund", "BigTIFF no soportado", ""}},
    {89,
     {"Separate planes not supported", "Getrennte Ebenen nicht unterstützt",
      "Plans séparés non supportés", "Gescheiden vlakken niet ondersteund",
      "Planos separados no soportados", ""}},
    {90,
     {"%S1 JPEG not supported", "%S1-JPEG nicht unterstützt", "JPEG %S1 non supporté",
      "%S1-JPEG niet ondersteund", "JPEG %S1 no soportado", ""}},
    {91,
     {"Header version %S1 not supported", "Header-Version %S1 nicht unterstützt",
      "Version d'en-tête %S1 non supportée", "Headerversie %S1 niet ondersteund",
      "Versión de cabecera %S1 no soportada", ""}},
};

// Uses two passes so that numbers with no known entry, such as 37 to 84, still get a slot carrying
// their own number and pass CheckPGLangStrEntries. The second pass overwrites only the texts. For
// example, the row {85, ...} ends up in table[85] while table[84] keeps number 84 and six empty
// views.
constexpr std::array<TPGLangStrEntry, PGLangStrEntryCount> buildTable() {
    // Value-initialised, so every string_view starts out empty before either pass runs.
    std::array<TPGLangStrEntry, PGLangStrEntryCount> table{};
    for (int n = 0; n < PGLangStrEntryCount; ++n)
        table[n] = {static_cast<std::uint8_t>(n), Texts{}};
    // If two rows share a number, the later row's texts replace the earlier one's.
    for (const KnownEntry& e : knownEntries)
        table[e.number].texts = e.texts;
    return table;
}

// Being constexpr, the whole table, including the views into string literals, is fixed at compile
// time and exists before any code asks for it.
constexpr auto table = buildTable();

// Replaces only the first occurrence of the placeholder. If the placeholder is missing, the text
// is left unchanged. Example: "%S1 is empty" with arg "Palette" becomes "Palette is empty".
void fillPlaceholder(std::string& text, std::string_view placeholder, std::string_view arg) {
    const auto at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), arg);
}

} // namespace

// Returns a reference to the static table, which stays valid for the life of the program.
const std::array<TPGLangStrEntry, PGLangStrEntryCount>& PGLangStrEntries() {
    return table;
}

// Checks both the entry number and the column before indexing, then copies the view into an owned
// string. Both kinds of bad input give an empty result, never an exception.
std::string GetPGLangStr(int entry) {
    if (entry < 0 || entry >= PGLangStrEntryCount || PGLanguage > 5)
        return {};
    return std::string(table[entry].texts[PGLanguage]);
}

// Example: entry 7 with s1 "Height" in column 0 gives "Height invalid". An empty text from a bad
// entry stays empty.
std::string GetPGLangStrS1(int entry, std::string_view s1) {
    std::string text = GetPGLangStr(entry);
    fillPlaceholder(text, "%S1", s1);
    return text;
}

// %S1 is always filled before %S2. Example: entry 18 with s1 "PCX" and s2 "24 bit" places "PCX"
// before "file" and "24 bit" inside the parentheses.
std::string GetPGLangStrS2(int entry, std::string_view s1, std::string_view s2) {
    std::string text = GetPGLangStrS1(entry, s1);
    fillPlaceholder(text, "%S2", s2);
    return text;
}

// Entry 17 is the entry here that uses all three placeholders: format, current colour resolution,
// and the resolution it will be saved with.
std::string GetPGLangStrS3(int entry, std::string_view s1, std::string_view s2,
                           std::string_view s3) {
    std::string text = GetPGLangStrS2(entry, s1, s2);
    fillPlaceholder(text, "%S3", s3);
    return text;
}

// Compares each slot's index with its stored number and stops at the first mismatch. Example: if
// slot 40 held number 41, the message would read "PGLangStrEntries order wrong 40 and 41 are not
// identical". number is 8 bits wide, so a count above 256 could never pass.
void CheckPGLangStrEntries(const TPGLangStrEntry* entries, int count) {
    for (int n = 0; n < count; ++n) {
        if (entries[n].number != n)
            throw EPixelGraphic("PGLangStrEntries order wrong " + std::to_string(n) + " and " +
                                std::to_string(entries[n].number) + " are not identical");
    }
}

// Checks the built table itself. Because buildTable assigns every slot its own number before
// copying texts, this passes as long as that first pass stays in place.
void CheckPGLangStrEntries() {
    CheckPGLangStrEntries(table.data(), PGLangStrEntryCount);
}

} // namespace imaging
