/*
 * Turns the fixed English texts and recurring sentence shapes of the pages into Turkish. Whole
 * texts sit in one table of pairs; sentences with names, numbers or lists inside go through an
 * ordered list of patterns, each with a builder that puts the captured parts into a Turkish frame.
 * `apply_page_sentences` tries them from the top and takes the first builder that gives a result.
 * Builders send nested parts back to `translate` with a raised depth, and most give nothing when a
 * part would stay English. `money_form` stands apart and rewrites euro amounts in any text.
 */
#include "fm_kestry/i18n/tr_page_texts.hpp"

#include <unordered_map>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/regex.hpp"
#include "fm_kestry/common/text.hpp"
#include "fm_kestry/i18n/tr_glossary.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"
#include "fm_kestry/i18n/tr_rules.hpp"
#include "fm_kestry/i18n/tr_sentences.hpp"

namespace fmk::i18n {

namespace tr_data {
namespace {

// English on the left, Turkish on the right, both as the reader sees them. Texts that differ only
// in case have rows of their own ("Tactical knowledge", "tactical knowledge"), so the Turkish
// keeps the same case. Some rows share wording with patterns further down: "Your current shape,
// roles tuned" is also spelled out in a pattern of `kSentences`, and the form letters W, D, L
// become G, B, M here just as in the rule for a season's record. Change such a text in both
// places.
constexpr Row kPAGE_TEXTS[] = {
    {"Candidates are ranked by decoded CA/PA values. Status reflects staff consistency evidence, and results are filtered by club reputation. Wage and contract filters are available in the staff command.",
     "Adaylar çözülmüş CA/PA değerlerine göre sıralanır. Durum, personel tutarlılık kanıtını yansıtır; sonuçlar kulüp itibarına göre süzülür. Maaş ve sözleşme süzgeçleri staff komutunda bulunur."},
    {"Coaching attribute scores are unavailable because the 26-value raw staff block is unverified.",
     "26 değerlik ham personel bloğu doğrulanmadığı için antrenörlük özellik puanları yok."},
    {"Coaching staff analysis needs staff attributes, which this save does not expose yet.",
     "Antrenör ekibi analizi personel özelliklerine ihtiyaç duyar; bu kayıt bunları henüz göstermiyor."},
    {"Job titles and quotas are not present in the save. This is a template filled with user tags.",
     "Görev unvanları ve kotalar kayıtta yok. Bu, kullanıcı etiketleriyle doldurulmuş bir şablondur."},
    {"Tags are stored locally in config/staff_job_tags.json.", "Etiketler yerel olarak config/staff_job_tags.json dosyasında saklanır."},
    {"job title not recorded", "görev unvanı kaydedilmemiş"},
    {"Generate a report with the staff command to view recommendations.", "Önerileri görmek için staff komutuyla bir rapor oluştur."},
    {"Role tag", "Rol etiketi"},
    {"Month by month", "Ay ay"},
    {"Now", "Şimdi"},
    {"Bank balance", "Kasa bakiyesi"},
    {"Transfer budget left", "Kalan transfer bütçesi"},
    {"Wage room per week", "Haftalık maaş boşluğu"},
    {"Last month result", "Geçen ayın sonucu"},
    {"The club lost money in most recent months: keep new wages inside the wage room.", "Kulüp son ayların çoğunda para kaybetti: yeni maaşları maaş boşluğunun içinde tut."},
    {"The wage budget is almost full: a signing needs a sale or a budget adjustment first.", "Maaş bütçesi neredeyse dolu: bir transfer için önce bir satış ya da bütçe ayarı gerekir."},
    {"No finance data in the last analysis.", "Son analizde mali veri yok."},
    {"Month", "Ay"},
    {"Income", "Gelir"},
    {"Spending", "Gider"},
    {"Result", "Sonuç"},
    {"Watch", "İzle"},
    {"Problem", "Sorun"},
    {"Working (style only)", "İşliyor (yalnızca oyun tarzı)"},
    {"Within normal variance", "Normal dalgalanma içinde"},
    {"Danger", "Tehlike"},
    {"Contracts", "Sözleşmeler"},
    {"Injury", "Sakatlık"},
    {"Signing", "Transfer"},
    {"Absent", "Eksikler"},
    {"Details", "Ayrıntılar"},
    {"Open", "Aç"},
    {"Decisions this week", "Bu haftanın kararları"},
    {"Accept, reject or defer this change", "Bu değişikliği kabul et, reddet ya da ertele"},
    {"Share", "Pay"},
    {"Instruction", "Talimat"},
    {"Declared", "Beyan edilen"},
    {"State", "Durum"},
    {"Outcome", "Sonuç"},
    {"yes", "evet"},
    {"no", "hayır"},
    {"Class", "Sınıf"},
    {"PERSONNEL", "PERSONEL"},
    {"Weight", "Ağırlık"},
    {"Signal", "Sinyal"},
    {"Axes", "Eksenler"},
    {"Flags", "İşaretler"},
    {"Scenarios", "Senaryolar"},
    {"Family", "Aile"},
    {"Luck versus process", "Şans mı, süreç mi"},
    {"Experiments", "Deneyler"},
    {"FM structural check", "FM yapı kontrolü"},
    {"Opponent shapes", "Rakip dizilişleri"},
    {"Weakness proxies", "Zayıflık göstergeleri"},
    {"Set-piece line", "Duran top çizgisi"},
    {"NEUTRAL", "NÖTR"},
    {"Issue", "Sorun"},
    {"Verdict", "Karar"},
    {"club reputation rank", "kulüp itibar sırası"},
    {"Contracts ending < 1 year", "Sözleşmesi 1 yıldan az kalanlar"},
    {"On loan elsewhere", "Başka kulüpte kiralık"},
    {"Role in team", "Takımdaki rolü"},
    {"Apps", "Maç"},
    {"Min", "Dakika"},
    {"Min minutes", "En az dakika"},
    {"Last matches", "Son maçlar"},
    {"Last league match", "Son lig maçı"},
    {"VS", "–"},
    {"Contract ending", "Sözleşmesi bitiyor"},
    {"fee (€m)", "bonservis (milyon €)"},
    {"green = fits your budget · amber = tight · red = over budget · grey = budget unknown",
     "yeşil = bütçene uyuyor · sarı = sınırda · kırmızı = bütçenin üstünde · gri = bütçe bilinmiyor"},
    {"Open the player search for this position.", "Bu mevki için oyuncu aramasını aç."},
    {"estimate", "tahmin"},
    {"not measurable", "ölçülemiyor"},
    {"Measure", "Ölçüt"},
    {"Against the expected level", "Beklenen seviyeye göre"},
    {"at the expected level", "beklenen seviyede"},
    {"Warning at", "Uyarı sınırı"},
    {"Agrees", "Destekliyor"},
    {"goals conceded compared with xG (z-score)", "yenilen gollerin xG'ye göre sapması (z puanı)"},
    {"Not evaluable", "Değerlendirilemeyenler"},
    {"No not-evaluable items were supplied.", "Değerlendirilemeyen madde yok."},
    {"Not evaluable: no supported cause records were generated.", "Değerlendirilemez: desteklenen neden kaydı oluşmadı."},
    {"First cover", "İlk yedek"},
    {"First cover when fit", "Sağlıklıyken ilk yedek"},
    {"Starter when fit", "Sağlıklıyken ilk 11"},
    {"Best first by slot fit (the role and the position, as the cover risks judge it); the bar and its number are the "
     "in-possession role score, so a player out of his position can show a high bar further down.",
     "Sıralama mevki uyumuna göre (rol ve mevki, yedek riskleri de buna bakar); çubuk ve sayısı topa sahipken rol "
     "puanıdır, bu yüzden kendi mevkisi dışındaki bir oyuncu aşağıda yüksek bir çubukla görünebilir."},
    {"The scores on this page are KESTRY's player quality in the role (attributes and this season, against the "
     "leagues' players at the position). ORREL's depth chart scores the role on attributes alone, so one player's "
     "two numbers differ. The best XI below is picked on KESTRY's quality.",
     "Bu sayfadaki puanlar KESTRY'nin roldeki oyuncu kalitesidir (özellikler ve bu sezon, liglerde aynı mevkideki "
     "oyunculara göre). ORREL'in derinlik tablosu rolü yalnızca özelliklere göre puanlar; bu yüzden bir oyuncunun iki "
     "sayısı farklıdır. Aşağıdaki en iyi 11 KESTRY'nin kalite puanına göre seçilir."},
    {"Best XI picked on attributes only, at full strength; an injured player is marked with his return date.",
     "En iyi 11 yalnızca özelliklere göre, tam kadroyla seçilir; sakat oyuncu dönüş tarihiyle işaretlenir."},
    {"Apps / min", "Maç / dk"},
    {"Club", "Kulüp"},
    {"Estimated fee", "Tahmini bonservis"},
    {"Budget", "Bütçe"},
    {"For your squad", "Kadron için"},
    {"Tamsel FM verdict", "Tamsel FM kararı"},
    {"Best roles", "En iyi roller"},
    {"Attributes", "Özellikler"},
    {"CRITICAL", "KRİTİK"},
    {"Contract ends", "Sözleşme bitişi"},
    {"Suggested action", "Önerilen adım"},
    {"Wage per week", "Haftalık maaş"},
    {"Let run (sell before expiry)", "Bitmesine izin ver (bitmeden sat)"},
    // The weekly report's risk words, listed after a position and its starter.
    {"thin cover", "yedek az"},
    {"relies on one player", "tek oyuncuya bağlı"},
    {"starter is ageing", "ilk 11 oyuncusu yaşlanıyor"},
    {"starter's contract ends soon", "ilk 11 oyuncusunun sözleşmesi yakında bitiyor"},
    {"starter's loan ends soon", "ilk 11 oyuncusunun kiralık süresi yakında bitiyor"},
    {"loan ends", "kiralık süresi bitiyor"},
    {"salary structure", "maaş yapısı"},
    {"injuries pile up in the squad", "sakatlıklar kadroda yığılıyor"},
    {"registration and homegrown rules", "kayıt ve yerli oyuncu kuralları"},
    {"none above the 70th percentile", "70. yüzdeliğin üstünde yok"},
    {"none below the 30th percentile", "30. yüzdeliğin altında yok"},
    {"Contract warning (Contract expires within the configured warning window.)", "Sözleşme uyarısı (sözleşme, ayarlanan uyarı süresi içinde bitiyor.)"},
    {"Gain", "Kazanç"},
    {"ORREL subpage · formation comparison by squad fit", "ORREL alt sayfası · kadro uyumuna göre diziliş karşılaştırması"},
    {"Return to ORREL", "ORREL'e dön"},
    {"SUGGESTED FOR YOUR SQUAD", "KADRON İÇİN ÖNERİLEN"},
    {"Suggested for your squad", "Kadron için önerilen"},
    {"Your current shape, roles tuned", "Mevcut dizilişin, roller ayarlı"},
    {"Players and roles", "Oyuncular ve roller"},
    {"Team instructions", "Takım talimatları"},
    {"Bold = change it from the default. The rest stay as they are.", "Kalın = varsayılandan değiştir. Diğerleri olduğu gibi kalır."},
    {"In transition", "Geçişte"},
    {"Built from your players' attributes. After a few league matches VANTOR checks how it works and suggests changes.", "Oyuncularının özelliklerinden kuruldu. Birkaç lig maçından sonra VANTOR nasıl işlediğine bakar ve değişiklik önerir."},
    {"no squad evidence for a change; game default", "değişiklik için kadroda kanıt yok; oyunun varsayılanı"},
    {"win the ball high and attack at once", "topu önde kazan ve hemen hücuma çık"},
    {"short passing and patient possession", "kısa pas ve sabırlı topa sahip olma"},
    {"short passing played forward quickly", "hızla ileri oynanan kısa pas"},
    {"keep the ball and move the opponent", "topu tut ve rakibi oynat"},
    {"stretch the pitch and cross", "sahayı genişlet ve orta yap"},
    {"direct balls to a strong front line", "güçlü bir ön hatta direkt toplar"},
    {"sit in a mid block and break with pace", "orta blokta bekle ve hızla çık"},
    {"a deep, compact block that counters", "kontra atan derin, derli toplu bir blok"},
    {"press high and break quickly", "önde pres yap ve hızla çık"},
    {"shorter passing from a balanced base", "dengeli bir temelden daha kısa pas"},
    {"a standard block that breaks with pace", "hızla çıkan standart bir blok"},
    {"early balls to a strong front line", "güçlü bir ön hatta erken toplar"},
    {"CUSTOM", "ÖZEL"},
    {"Sort", "Sırala"},
    {"Search", "Ara"},
    {"QUALITY", "KALİTE"},
    {"Realism", "Gerçekçilik"},
    {"Rotation", "Rotasyon"},
    {"Decision", "Karar"},
    {"Minimum minutes", "En az dakika"},
    {"Filter", "Filtrele"},
    {"Watch list", "İzleme listesi"},
    {"Performance percentiles compare this season's per-90 rates with same-position players of the selected leagues only, shrunk toward the peer median for small samples; league strength is not adjusted.", "Performans yüzdelikleri bu sezonun 90 dakika başına oranlarını yalnızca seçili liglerdeki aynı mevkideki oyuncularla karşılaştırır; küçük örneklemlerde akranların medyanına doğru çekilir; lig gücüne göre düzeltilmez."},
    {"MANAGEMENT", "YÖNETİM"},
    {"MEDICAL", "SAĞLIK"},
    {"SCOUTING", "GÖZLEMCİLİK"},
    {"ANALYSIS", "ANALİZ"},
    {"DIRECTORS", "DİREKTÖRLER"},
    {"COACHING", "ANTRENÖRLÜK"},
    {"YOUTH", "ALTYAPI"},
    {"RECRUITMENT", "TRANSFER"},
    {"Chance to hire", "İşe alma şansı"},
    {"A stretch", "Zorlayıcı"},
    {"Priority", "Öncelik"},
    {"Why the candidates cannot be ranked", "Adaylar neden sıralanamıyor"},
    {"wage unavailable", "maaş bilinmiyor"},
    {"Fit = sum of weight × (x-1)/19×100 · the weights below are the role's own. Cost, reputation and availability never enter Fit; they go into Value and Realism.", "Uyum = ağırlık × (x-1)/19×100 toplamı · aşağıdaki ağırlıklar bu role özgüdür. Maliyet, itibar ve uygunluk Uyum'a hiç girmez; Değer ve Gerçekçilik'e girer."},
    {"Your tamsel team", "Tamsel ekibin"},
    {"ORREL · your tamsel team", "ORREL · tamsel ekibin"},
    {"Find a coach", "Antrenör bul"},
    {"Find staff for any role", "Her rol için personel bul"},
    {"Job tags, quota template and training", "Görev etiketleri, kota şablonu ve antrenman"},
    {"Squad quota checklist", "Kadro kotası kontrol listesi"},
    {"Staff role tags", "Personel rol etiketleri"},
    {"Your job entries are saved on this computer only.", "Görev girişlerin yalnızca bu bilgisayarda saklanır."},
    {"Your job title for them", "Onlar için girdiğin görev"},
    {"Save role tags", "Rol etiketlerini kaydet"},
    {"Saved:", "Kaydedildi:"},
    {"No instructions", "Talimat yok"},
    {"Nothing to save:", "Kaydedilecek bir şey yok:"},
    {"no tag was changed.", "hiçbir etiket değişmedi."},
    {"tag removed", "etiket silindi"},
    {"Training assignments", "Antrenman görevleri"},
    {"No league matches recorded", "Kayıtlı lig maçı yok"},
    {"Compare seasons", "Sezonları karşılaştır"},
    {"DEPARTMENT HANDOFFS", "DEPARTMANLAR ARASI AKTARIMLAR"},
    {"Responses to requests written later in this run are read on the next run.", "Bu çalışmada daha sonra yazılan isteklerin yanıtları bir sonraki çalışmada okunur."},
    {"From", "Kimden"},
    {"To", "Kime"},
    {"Answered?", "Yanıtlandı mı?"},
    {"Pages", "Sayfalar"},
    {"No handoff items.", "Aktarım öğesi yok."},
    {"Questions unanswered", "Yanıtsız sorular"},
    {"Producer", "Üreten"},
    {"Consumer", "Kullanan"},
    {"proxy", "yaklaşık"},
    {"Search in KESTRY", "KESTRY'de ara"},
    {"pending", "bekliyor"},
    {"Handoff answers generated later in the current run are consumed on the next run.", "Bu çalışmada daha sonra üretilen aktarım yanıtları bir sonraki çalışmada kullanılır."},
    {"Mixed delivery; near post for the best Aerial Threat", "Karışık orta; en iyi hava tehdidi için ön direk"},
    {"CROSSING SIDE", "ORTA TARAFI"},
    {"Crossing side", "Orta tarafı"},
    {"Menu", "Menü"},
    {"Best formation", "En iyi diziliş"},
    // Training categories.
    {"Quickness", "Çabukluk"},
    {"Goalkeeping Shot Stopping", "Kalecilik: şut kurtarma"},
    {"Goalkeeping Handling and Distribution", "Kalecilik: top tutma ve dağıtım"},
    {"Tactical", "Taktik"},
    {"Ball Control", "Top kontrolü"},
    {"Defending", "Savunma"},
    {"Shooting", "Şut"},
    {"Set Pieces", "Duran toplar"},
    {"Stage", "Aşama"},
    {"Match plan", "Maç planı"},
    {"Succession", "Halef planı"},
    {"Fit", "Uyum"},
    {"Club · league", "Kulüp · lig"},
    {"xG per league match", "Lig maçı başına xG"},
    {"Win chance", "Kazanma şansı"},
    {"Expected points", "Beklenen puan"},
    {"Next season", "Gelecek sezon"},
    {"In 3 years", "3 yıl sonra"},
    {"(if renewed)", "(sözleşmesi yenilenirse)"},
    {"1st", "1."},
    {"2nd", "2."},
    {"3rd", "3."},
    // Form strips: win, draw, loss.
    {"W", "G"},
    {"D", "B"},
    {"L", "M"},
    {"The pages show the last analysis until this one is ready.", "Bu analiz hazır olana kadar sayfalar son analizi gösterir."},
    {"most-played shape; several stored copies share it and the save does not say which one was used", "en çok oynanan diziliş; kayıtlı birkaç kopya bu dizilişi paylaşıyor ve kayıt hangisinin kullanıldığını söylemiyor"},
    {"Ask the wing-backs to defend first and the wide centre-backs to cover the channels; keep the back line from stepping out wide", "Kanat beklerinden önce savunmalarını, yandaki stoperlerden koridorları kapatmalarını iste; savunma hattının kanatlara açılmasına izin verme"},
    {"Attacking Width: Wide with Crossing Style: Low Crosses; get runners into the box against a defence that concedes", "Hücum genişliği: Geniş ve Orta stili: Alçak ortalar; gol yiyen bir savunmaya karşı ceza sahasına koşucu sok"},
    {"Attacking Width: Wide; keep both wide attackers high and wide to isolate their full-backs one against one", "Hücum genişliği: Geniş; bekleri bire bir yalnız bırakmak için iki kanat hücumcusunu da önde ve geniş tut"},
    {"Counter-Attack: Yes with Line of Engagement: Mid; hit the space behind their full-backs as soon as we win the ball", "Kontra atak: Evet ve Baskı çizgisi: Orta; topu kazanır kazanmaz beklerinin arkasındaki boşluğa vur"},
    {"Counter-Attack: Yes with Trigger Press: More Often; attack quickly into the space their turnovers leave", "Kontra atak: Evet ve Presi tetikle: Daha sık; top kayıplarının bıraktığı boşluğa hızla hücum et"},
    {"Counter-Press: Yes to win loose balls back at once, with two holding players kept behind the ball", "Karşı pres: Evet; sahipsiz topları hemen geri kazan, iki ön libero topun arkasında kalsın"},
    {"Cross Engagement: Stop, and keep a covering centre-back on the goalkeeper's side of the box", "Ortalara müdahale: Kes; kalecinin tarafında ceza sahasında bir stoper kapatmada kalsın"},
    {"Cross Engagement: Stop; full-backs and wide players close the crosser down before he can deliver", "Ortalara müdahale: Kes; bekler ve kanat oyuncuları ortacıyı orta yapmadan kapatsın"},
    {"Defend the near post with a tall defender at corners and keep the six-yard box clear for the goalkeeper", "Kornerlerde ön direği uzun bir savunmacıyla koru ve kale alanını kaleci için boş tut"},
    {"Defensive Line: Deeper and Defensive Line Behaviour: Drop Off; keep a covering centre-back behind the ball", "Savunma çizgisi: Daha geride ve Savunma çizgisi davranışı: Geri çekil; topun arkasında kapatan bir stoper tut"},
    {"Defensive Line: Deeper and Line of Engagement: Mid; defend the space instead of chasing the ball", "Savunma çizgisi: Daha geride ve Baskı çizgisi: Orta; topu kovalamak yerine alanı savun"},
    {"Give the lone defensive midfielder a partner: move one central midfielder to a Support duty that stays behind the ball", "Tek ön libero'ya bir eş ver: bir merkez orta sahayı topun arkasında kalan Destek görevine al"},
    {"Goal Kicks: Long and Distribution: Target Man; avoid short build-up in our own third against their press", "Kale vuruşları: Uzun ve Dağıtım: Hedef adam; preslerine karşı kendi üçte birimizde kısa oyun kurmaktan kaçın"},
    {"Goal Kicks: Long and Passing Directness: More Direct; play past their press to the front players instead of through it", "Kale vuruşları: Uzun ve Pas direktliği: Daha direkt; presin içinden değil, üstünden öndeki oyunculara oyna"},
    {"Goal Kicks: Short and Tempo: Higher; build through the thirds while they let us and look for the pass between their lines", "Kale vuruşları: Kısa ve Tempo: Daha yüksek; izin verdikçe bölgeler boyunca kur ve hatlarının arasına pas ara"},
    {"Keep the game tight with Line of Engagement: Mid, and work the ball into the box for fewer, better chances", "Baskı çizgisi: Orta ile maçı sıkı tut; daha az ama daha iyi fırsat için topu ceza sahasına taşı"},
    {"Limit shots from good areas: Line of Engagement: Mid and Tackling Style: Stay on Feet around the box", "İyi bölgelerden şutları sınırla: Baskı çizgisi: Orta ve Top kapma stili: Ayakta kal (ceza sahası çevresinde)"},
    {"Line of Engagement: Low and Defensive Line: Deeper; win the first and second balls instead of pressing the passer", "Baskı çizgisi: Alçak ve Savunma çizgisi: Daha geride; pası atana pres yapmak yerine ilk ve ikinci topları kazan"},
    {"Line of Engagement: Low with a compact block; press only on set triggers", "Baskı çizgisi: Alçak ve derli toplu bir blok; yalnızca belirli tetiklerde pres yap"},
    {"Line of Engagement: Mid and Tackling Style: Stay on Feet around our box; protect the box before hunting the ball high", "Baskı çizgisi: Orta ve Top kapma stili: Ayakta kal (ceza sahamız çevresinde); topu önde avlamadan önce ceza sahasını koru"},
    {"Line of Engagement: Mid and Trigger Press: Less Often; press only on their backward passes and heavy touches", "Baskı çizgisi: Orta ve Presi tetikle: Daha seyrek; yalnızca geri paslarında ve kötü kontrollerinde pres yap"},
    {"Line of Engagement: Mid with Defensive Line: Standard; stay compact and let them pass in front of us", "Baskı çizgisi: Orta ve Savunma çizgisi: Standart; derli toplu kal ve önümüzde pas yapmalarına izin ver"},
    {"Mark their best headers tightly at set pieces and keep our tallest defenders in the box rather than in wide duels", "Duran toplarda en iyi kafa vuranlarını sıkı markaja al; en uzun savunmacılarımızı kanat ikili mücadelelerinde değil ceza sahasında tut"},
    {"Passing Directness: More Direct into the channels; play past the press onto our forwards' runs", "Pas direktliği: Koridorlara daha direkt; presin üstünden forvetlerimizin koşularına oyna"},
    {"Patience: Work Ball Into Box with Shots from Distance: Stay Patient; take better chances rather than more shots", "Sabır: Topu ceza sahasına taşı ve Uzaktan şut: Sabırlı ol; daha çok şut yerine daha iyi fırsatları kullan"},
    {"Patience: Work Ball Into Box; let the forwards shoot from inside the box rather than from distance", "Sabır: Topu ceza sahasına taşı; forvetler uzaktan değil ceza sahası içinden şut çeksin"},
    {"Tempo: Lower and Dribbling: Dribble Less once past their first line; keep the ball before looking forward", "Tempo: Daha düşük ve Top sürme: Daha az çalım (ilk hatlarını geçince); ileriye bakmadan önce topu tut"},
    {"Tempo: Lower and Passing Directness: Shorter to rest in possession; plan the substitutions of the wide and central runners around the hour", "Tempo: Daha düşük ve Pas direktliği: Daha kısa; topla dinlen, kanat ve merkezdeki koşucuların değişikliklerini 60. dakika civarına planla"},
    {"Trigger Press: More Often on their backward passes, with the midfield kept compact behind the first presser", "Presi tetikle: Geri paslarında daha sık; orta saha ilk pres yapanın arkasında derli toplu kalsın"},
    {"Attacking the space behind a high line", "Yüksek savunma çizgisinin arkasındaki boşluğa hücum"},
    {"Attacking transitions: first pass forward after a regain", "Hücuma geçiş: top kazanıldıktan sonra ilk pas ileriye"},
    {"Back three: defending the channels against wide overloads", "Üçlü savunma: kanatlardaki sayısal üstünlüğe karşı koridorları savunma"},
    {"Ball retention in midfield: positional play and third-man passes", "Orta sahada top saklama: pozisyon oyunu ve üçüncü adam pasları"},
    {"Build-up under pressure: rondos and press-escape patterns from goal kicks", "Baskı altında oyun kurma: kale vuruşlarından rondo ve presten çıkış kalıpları"},
    {"Compact mid-block: distances between the lines and pressing triggers", "Derli toplu orta blok: hatlar arası mesafe ve pres tetikleri"},
    {"Defending balls in behind: recovery runs and second balls", "Arkaya atılan topları savunma: geri koşular ve ikinci toplar"},
    {"Defending crosses: closing the crosser and marking in the box", "Orta savunması: ortacıyı kapatma ve ceza sahasında markaj"},
    {"Defending set pieces: zonal cover plus man-marking of their best headers", "Duran top savunması: bölgesel savunma artı en iyi kafa vuranlarına adam adama markaj"},
    {"Final-third combinations: runs beyond the last line and cut-backs", "Son üçte bir kombinasyonları: son hattın arkasına koşular ve geriye çevirmeler"},
    {"Finishing inside the box: first-time finishes and cut-backs", "Ceza sahası içinde bitiricilik: tek vuruşla bitirme ve geriye çevirmeler"},
    {"Goalkeeping: shot-stopping and command of the area", "Kalecilik: şut kurtarma ve ceza sahası hakimiyeti"},
    {"Match fitness: recovery sessions and load before the match", "Maç kondisyonu: maç öncesi toparlanma antrenmanları ve yük"},
    {"Midfield rotations around a single pivot", "Tek pivot çevresinde orta saha rotasyonları"},
    {"Pressing triggers: when to jump and who covers", "Pres tetikleri: ne zaman basılır, kim kapatır"},
    {"Rest defence and counter-pressing after a loss", "Top kaybından sonra savunma dengesi ve karşı pres"},
    {"Second balls: positioning around long clearances", "İkinci toplar: uzun uzaklaştırmalar çevresinde yerleşim"},
    {"Wide one-against-one attacking", "Kanatta bire bir hücum"},
    {"Tactical knowledge", "Taktik bilgisi"},
    {"tactical knowledge", "taktik bilgisi"},
    {"Man management", "İnsan yönetimi"},
    {"man management", "insan yönetimi"},
    {"Motivating", "Motive etme"},
    {"motivating", "motive etme"},
    {"Level of discipline", "Disiplin düzeyi"},
    {"level of discipline", "disiplin düzeyi"},
    {"Judging player ability", "Oyuncu yeteneğini değerlendirme"},
    {"judging player ability", "oyuncu yeteneğini değerlendirme"},
    {"Judging player potential", "Oyuncu potansiyelini değerlendirme"},
    {"judging player potential", "oyuncu potansiyelini değerlendirme"},
    {"Overall level: requires review", "Genel seviye: gözden geçirilmeli"},
    {"requires review", "gözden geçirilmeli"},
    {"Data status summary:", "Veri durumu özeti:"},
    {"Untranslated UI ids", "Oyun metninden gelmeyen etiketler"},
    {"… stands for a value its page fills in.", "…, sayfasının doldurduğu bir değerin yeridir."},
};

}  // namespace

// A view, not a copy. Its length comes from the array, so a new row needs no count changed, and
// the array lives as long as the program, so the view cannot dangle.
const std::span<const Row> PAGE_TEXTS{kPAGE_TEXTS};

}  // namespace tr_data

namespace tr_detail {
namespace {

using R = std::optional<std::string>;
using Map = std::unordered_map<std::string_view, std::string_view>;
// An owning copy of a view. The builders join pieces with `+`, which needs a `std::string` on one
// side, and the result has to outlive the captured groups it was taken from.
std::string S(std::string_view s) { return std::string(s); }
// Each nested translation passes a depth one higher than its caller's, so `translate` can tell how
// far down it is. Builders must hand on the depth they were given, never a fresh zero.
std::string T(std::string_view s, int depth) { return translate(s, depth + 1); }

// The Turkish of a part, or nothing when it stays English.
R whole(std::string_view s, int depth) {
  std::string out = T(s, depth);
  // Unchanged text is a failure only if it holds an English word. "VANTOR" or "4-3-3" may come
  // back as it is and still counts as done, while "squad depth" coming back unchanged gives
  // nothing. Text that changed at all is accepted, so this test does not look for English left
  // inside a partly changed result.
  if (out == s && has_english_word(s)) return std::nullopt;
  return out;
}

// An unknown key comes back as itself, so a missing entry leaves the English word in the sentence
// instead of a gap. The result then points into the caller's own key, not into the map: copy it,
// as the callers do with `S`, before that key goes away.
std::string_view look(const Map& m, std::string_view key) {
  const auto it = m.find(key);
  return it == m.end() ? key : it->second;
}

// The game's style presets by their Turkish names.
const Map& presets() {
  // Built on the first call and read-only afterwards; the language makes that first initialisation
  // thread-safe. Keys and values are views of string literals, which live for the whole program,
  // so the map owns no text. The names that stay the same in Turkish are listed although `look`
  // would return them unchanged anyway.
  static const Map m{{"Gegenpress", "Gegenpress"},
                     {"Tiki-Taka", "Tiki-Taka"},
                     {"Vertical Tiki-Taka", "Dikine Tiki-Taka"},
                     {"Control Possession", "Kontrollü topa sahip olma"},
                     {"Wing Play", "Kanat oyunu"},
                     {"Route One", "Uzun top"},
                     {"Fluid Counter-Attack", "Akıcı kontra atak"},
                     {"Catenaccio", "Catenaccio"},
                     {"Pressing counter", "Presli kontra"},
                     {"Patient possession", "Sabırlı topa sahip olma"},
                     {"Compact counter", "Derli toplu kontra"},
                     {"Direct", "Direkt"},
                     {"Balanced", "Dengeli"}};
  return m;
}

// The squad units the tactic plan judges.
const Map& units() {
  // `unit_checks` walks this map to find the unit an item starts with. The walk has no fixed
  // order, which is harmless as long as no unit name followed by a blank or a colon begins another
  // one. The same eight names are written out in a pattern of `kSentences` that leads there, so a
  // new unit has to be added to both.
  static const Map m{{"back line", "savunma hattı"},   {"centre-backs", "stoperler"},
                     {"full-backs", "bekler"},         {"central midfield", "merkez orta saha"},
                     {"wide players", "kanat oyuncuları"}, {"front three", "ön üçlü"},
                     {"front line", "ön hat"},         {"front five", "öndeki beşli"}};
  return m;
}

// League metrics of the findings list and the effects of a proposed change.
const Map& metrics() {
  // Lookups are exact in case, hence the two spellings "npxg per match up" and "npxG per match up"
  // with one translation. The entries ending in "up" or "down" carry the direction inside the
  // Turkish verb: "goals against per match down" becomes "maç başına yenilen gol azalır". An
  // effect missing here makes the role-change rule give nothing, whereas the findings rule falls
  // back to the translator.
  static const Map m{{"cross completion %", "orta isabeti %"},
                     {"tackle win %", "top kapma başarısı %"},
                     {"aerial win %", "hava topu kazanma %"},
                     {"pressure success %", "pres başarısı %"},
                     {"shots on target %", "isabetli şut %"},
                     {"goals minus xG", "gol eksi xG"},
                     {"xG per shot", "şut başına xG"},
                     {"points per match up", "maç başına puan artar"},
                     {"goals against per match down", "maç başına yenilen gol azalır"},
                     {"npxg per match up", "maç başına penaltısız xG artar"},
                     {"npxG per match up", "maç başına penaltısız xG artar"}};
  return m;
}

// A style name that is not in the table is kept as written, so the sentences built around it still
// come out.
std::string preset(std::string_view name) { return S(look(presets(), name)); }

// An attribute named in lower case with blanks ("work rate"), in Turkish lower case; nothing when unknown.
R attribute(std::string_view words) {
  std::string key(words);
  // Attribute keys are written with underscores: "work rate" is looked up as "work_rate".
  for (char& c : key)
    if (c == ' ') c = '_';
  const std::string tr = attribute_label(key, "tr");
  // Equal labels in both languages are the sign that the attribute is not known, and the caller
  // then drops its whole sentence rather than mix in an English word.
  if (tr == attribute_label(key, "en")) return std::nullopt;
  return tr_lower(tr);
}

// "front three pace 13.0 (needs 13), acceleration 14.3 (needs 13); central midfield ..." and
// "back line: acceleration 12 (yours 11.8)": every unit, attribute and word in Turkish, or nothing.
R unit_checks(std::string_view text) {
  // One measured attribute: name, value, the kind of comparison and its number. The name is
  // matched as short as possible but may hold blanks, so "work rate 12 (under 13)" splits into
  // "work rate", "12", "under" and "13". The numbers stay text and are never parsed, so "13.0" is
  // not shortened to "13".
  static const Regex part(R"(^(.+?) ([\d.]+) \((needs|under|yours) ([\d.]+)\)$)");
  std::string out;
  // Semicolons part the units, commas the attributes inside a unit. One piece that is not
  // understood ends the whole function with nothing, so a caller never gets a list that is half
  // Turkish.
  for (const std::string& item : split(text, "; ")) {
    if (!out.empty()) out += "; ";
    std::string rest = item;
    std::string unit_tr;
    // Finds the unit by its prefix. The blank or colon after the name belongs to the test, so that
    // a longer word starting with the same letters does not count as the unit.
    for (const auto& [en, tr] : units())
      if (rest.starts_with(std::string(en) + " ") || rest.starts_with(std::string(en) + ": ")) {
        unit_tr = S(tr);
        // Drops the unit and its separator: two characters for ": ", one for a blank. "back line:
        // acceleration 12 (yours 11.8)" loses 9 + 2 = 11 characters and leaves "acceleration 12
        // (yours 11.8)". Indexing at `en.size()` is valid here because the prefix test above has
        // just matched one character beyond the name.
        rest = rest.substr(en.size() + (rest[en.size()] == ':' ? 2 : 1));
        break;
      }
    // No prefix found. One form has the unit in the middle, as when "your XI is short of enough
    // front three to judge" has lost its opening words; it is compared as a whole for each unit.
    // Anything else is unknown and ends the function.
    if (unit_tr.empty()) {
      // "enough front three to judge": too few players in the unit.
      for (const auto& [en, tr] : units())
        if (rest == "enough " + std::string(en) + " to judge") unit_tr = S(tr);
      if (unit_tr.empty()) return std::nullopt;
      out += unit_tr + ": değerlendirmek için yeterli oyuncu yok";
      continue;
    }
    out += unit_tr + ": ";
    // The same verdict in its other form, after a leading unit: "front three: not enough players
    // to judge". It has no numbers, so it must be caught before the attribute pattern, which would
    // refuse it.
    if (rest == "not enough players to judge") {
      out += "değerlendirmek için yeterli oyuncu yok";
      continue;
    }
    bool first = true;
    // `m` is declared inside the loop, so a match from the piece before cannot stand in for one
    // that failed. A `ValueError` from the regex leaves it empty and is treated like text that
    // does not match.
    for (const std::string& piece : split(rest, ", ")) {
      std::optional<Regex::Match> m;
      try {
        m = part.fullmatch(piece);
      } catch (const ValueError&) {
      }
      if (!m) return std::nullopt;
      const auto name = attribute(*m->groups[1]);
      if (!name) return std::nullopt;
      const std::string& kind = *m->groups[3];
      // Rebuilds the piece in the same order with the Turkish comparison word. "front three pace
      // 13.0 (needs 13)" becomes "ön üçlü: ", the Turkish attribute, then " 13.0 (gereken 13)".
      // The pattern allows three kinds, so the last branch stands for "yours".
      out += std::string(first ? "" : ", ") + *name + " " + *m->groups[2] + " (" +
             (kind == "needs" ? "gereken " : kind == "under" ? "sınır " : "seninki ") + *m->groups[4] + ")";
      first = false;
    }
  }
  return out;
}

// "Name: list · Name: list" with each name through the translator.
R named_lists(std::string_view text, int depth, bool values = false) {
  std::string out;
  // Entries are parted by " · " and not by commas, because a value may itself be a comma list,
  // such as several player names.
  for (const std::string& item : split(text, " · ")) {
    const size_t colon = item.find(": ");
    if (colon == std::string::npos) return std::nullopt;
    // The name must come out in Turkish or the whole list is given up. The first ": " ends it, so
    // a later colon belongs to the value.
    const auto name = whole(std::string_view(item).substr(0, colon), depth);
    if (!name) return std::nullopt;
    std::string value = item.substr(colon + 2);
    // Values are left alone by default, since in the list of set-piece takers they are people's
    // names. The mentality rule passes true, because its values are settings that have to be
    // translated as well.
    if (values) {
      auto tr = whole(value, depth);
      if (!tr) return std::nullopt;
      value = *tr;
    }
    out += (out.empty() ? "" : " · ") + *name + ": " + value;
  }
  return out;
}

std::string replace_all_copy(std::string s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again and the loop ends. `from` must not be empty: an empty text is found at every
  // position and the loop would never finish.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

std::string upper_first(std::string_view s) {
  std::string out(s);
  // Changes an ASCII letter a to z only; 32 is the distance between the two cases. `tr_upper`
  // would not do here, because it turns i into İ and the result is compared with an English
  // position name. Empty text and text starting with any other byte come back unchanged.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// Turkish marks an ordinal with a full stop, so the callers pass bare digits without "st", "nd",
// "rd" or "th": "17" gives "17. yüzdelik".
std::string ordinal_percentile(std::string_view n) { return S(n) + ". yüzdelik"; }


// "shots per 90, 17th league percentile" -> "şut /90, ligde 17. yüzdelik"; nothing when the metric stays English.
R metric_percentile(std::string_view metric, std::string_view pct, int depth) {
  std::string name(metric);
  // The rate ending is cut off before translation (7 characters, the blank included) and put back
  // as " /90". The metric therefore needs only one translation, whether it is given as a rate or
  // not.
  const bool rate = name.ends_with(" per 90");
  if (rate) name.resize(name.size() - 7);
  auto tr = whole(name, depth);
  if (!tr) return std::nullopt;
  // An empty `pct` means that the text said the percentile was unavailable, which is put into
  // words instead of leaving a number out.
  return *tr + (rate ? " /90" : "") + ", " + (pct.empty() ? std::string("lig yüzdeliği yok") : "ligde " + ordinal_percentile(pct));
}

const Regex& percentile_tail() {
  // Splits a metric from its closing percentile. The first group takes as much as it can, so
  // commas inside the metric's own name stay with it. In the "unavailable" form the second group
  // is unset; the callers turn that into empty text, which `metric_percentile` understands.
  static const Regex re(R"(^(.+), (?:(\d+)(?:st|nd|rd|th) league percentile|league percentile unavailable)$)");
  return re;
}

// "Name: Instruction Effect (metric, Nth league percentile), ...; Name: ...".
R player_checks(std::string_view text, int depth) {
  // The six effect wordings must stay the same as the keys of `effects` below. A wording missing
  // from the pattern makes the whole text fail, and one missing from the map would be printed in
  // English through `look`.
  static const Regex item(R"(^(.+) (Not visible|No clear effect|Visible in the stats|Partly visible|Mixed|Stats unavailable) \((.+)\)$)");
  static const Map effects{{"Not visible", "görünmüyor"},         {"No clear effect", "belirgin etki yok"},
                           {"Visible in the stats", "istatistiklerde görünüyor"}, {"Partly visible", "kısmen görünüyor"},
                           {"Mixed", "karışık"},                  {"Stats unavailable", "istatistik yok"}};
  std::string out;
  for (const std::string& player : split(text, "; ")) {
    const size_t colon = player.find(": ");
    if (colon == std::string::npos) return std::nullopt;
    // The player's name goes through `status_marks` and not through the translator, so a name that
    // is also an English word is not translated.
    std::string line = status_marks(player.substr(0, colon)) + ": ";
    bool first = true;
    // Items are split at "), " so that the commas inside their brackets stay.
    std::string rest = player.substr(colon + 2);
    // Takes one instruction per round. The cut keeps the closing bracket in `piece`, since the
    // pattern asks for it, and skips three characters, "), ", in `rest`. The last instruction has
    // no such ending and takes all that remains, which empties `rest` and stops the loop.
    while (!rest.empty()) {
      size_t end = rest.find("), ");
      std::string piece = end == std::string::npos ? rest : rest.substr(0, end + 1);
      rest = end == std::string::npos ? std::string() : rest.substr(end + 3);
      std::optional<Regex::Match> m, tail;
      try {
        m = item.fullmatch(piece);
        // The bracket's content is checked only after the outer pattern matched, as the group does
        // not exist otherwise. Both matches are required below, and a `ValueError` in either one
        // ends the same way as text that does not fit.
        if (m) tail = percentile_tail().fullmatch(*m->groups[3]);
      } catch (const ValueError&) {
      }
      if (!m || !tail) return std::nullopt;
      auto instruction = whole(*m->groups[1], depth);
      auto metric = metric_percentile(*tail->groups[1], tail->groups[2] ? *tail->groups[2] : std::string(), depth);
      if (!instruction || !metric) return std::nullopt;
      // "Visible in the stats (shots per 90, 17th league percentile)" after an instruction becomes
      // "istatistiklerde görünüyor (şut /90, ligde 17. yüzdelik)". The effect comes from the fixed
      // map, while the instruction and the metric have to pass the translator first.
      line += std::string(first ? "" : ", ") + *instruction + " " + S(look(effects, *m->groups[2])) + " (" + *metric + ")";
      first = false;
    }
    out += (out.empty() ? "" : "; ") + line;
  }
  return out;
}

// "metric, Nth league percentile (expected above median); ...".
R intent_checks(std::string_view text, int depth) {
  // The rule that leads here accepts any single word before "median"; this pattern narrows it to
  // the four that `expected` knows. With another word the function gives nothing and the search
  // goes on with the rules further down.
  static const Regex item(R"(^(.+) \(expected (above|below|near|at) median\)$)");
  static const Map expected{{"above", "medyanın üstü beklenir"}, {"below", "medyanın altı beklenir"},
                            {"near", "medyana yakın beklenir"}, {"at", "medyanda beklenir"}};
  std::string out;
  for (const std::string& piece : split(text, "; ")) {
    std::optional<Regex::Match> m, tail;
    try {
      m = item.fullmatch(piece);
      // Here the percentile stands outside the bracket, so `percentile_tail` is applied to the
      // part before "(expected". "shots per 90, 17th league percentile (expected above median)"
      // ends as "şut /90, ligde 17. yüzdelik (medyanın üstü beklenir)".
      if (m) tail = percentile_tail().fullmatch(*m->groups[1]);
    } catch (const ValueError&) {
    }
    if (!m || !tail) return std::nullopt;
    auto metric = metric_percentile(*tail->groups[1], tail->groups[2] ? *tail->groups[2] : std::string(), depth);
    if (!metric) return std::nullopt;
    out += (out.empty() ? "" : "; ") + *metric + " (" + S(look(expected, *m->groups[2])) + ")";
  }
  return out;
}

// Patterns with their builders, tried in this order, so a narrow form has to stand above a wider
// one that would also match it: "Overall level" with a match sample comes before the one without.
// A builder that gives nothing passes the text on to the rules below, which is how the two very
// wide patterns, any label with a colon and any comma list, can stand early. Builders that use
// `whole` refuse a part that stays English; those that use `T` let it through inside the Turkish
// frame.
const Rule kSentences[] = {
    {R"(^(\d+)(?:st|nd|rd|th) percentile$)", [](const Groups& g, int) -> R { return ordinal_percentile(g[1]); }},
    {R"(^(\d+)(?:st|nd|rd|th)$)", [](const Groups& g, int) -> R { return S(g[1]) + "."; }},
    {R"(^Role outputs at the (\d+)(?:st|nd|rd|th) league percentile among (\d+) peers$)",
     [](const Groups& g, int) -> R {
       // Turkish names the group before the rank, so the captured numbers change places: the 12th
       // percentile among 40 peers reads "Rol çıktıları 40 benzer oyuncu arasında ligde 12.
       // yüzdelik düzeyinde".
       return "Rol çıktıları " + S(g[2]) + " benzer oyuncu arasında ligde " + ordinal_percentile(g[1]) + " düzeyinde";
     }},
    {R"(^[^:;]+: .+ \(.+, (?:\d+(?:st|nd|rd|th) league percentile|league percentile unavailable)\)(?:;.*)?$)",
     [](const Groups& g, int d) -> R { return player_checks(g.text(), d); }},
    {R"(^.+, (?:\d+(?:st|nd|rd|th) league percentile|league percentile unavailable) \(expected \w+ median\)(?:; .+)?$)",
     [](const Groups& g, int d) -> R { return intent_checks(g.text(), d); }},
    {R"(^Track record: (\d+) changes? waiting for (\S+) matches(?:, (\d+) not applied in the game)?\.$)",
     [](const Groups& g, int) -> R {
       // The pattern takes the final full stop as fixed text, so it is added by hand after the
       // optional part. With 2 changes, 5 matches and 1 not applied this gives "Geçmiş: 2
       // değişiklik 5 maçı bekliyor, 1 tanesi oyunda uygulanmadı.".
       std::string out = "Geçmiş: " + S(g[1]) + " değişiklik " + S(g[2]) + " maçı bekliyor";
       if (g.has(3)) out += ", " + S(g[3]) + " tanesi oyunda uygulanmadı";
       return out + ".";
     }},
    {R"(^Not read from the save: (.+)$)",
     [](const Groups& g, int d) -> R {
       std::string out;
       // Each name is translated on its own. The first one that stays English drops the sentence,
       // so the list is never shown in two languages.
       for (const std::string& name : split(g[1], ", ")) {
         auto tr = whole(name, d);
         if (!tr) return std::nullopt;
         out += (out.empty() ? "" : ", ") + *tr;
       }
       return "Kayıttan okunamadı: " + out;
     }},
    {R"(^(Your current shape, roles tuned|Suggested for your squad) · (.+)$)",
     [](const Groups& g, int d) -> R { return T(g[1], d) + " · " + T(g[2], d); }},
    {R"(^([^:]+): (.+)$)",
     [](const Groups& g, int d) -> R {
       // A label before a text of the fixed tables.
       const std::string* fixed = fixed_sentence(g[2]);
       // This pattern fits nearly every text with a colon, so the fixed tables decide. When the
       // part after the label is not one of their texts, the builder steps aside and the more
       // exact colon rules below get their turn. Accepting less than an exact table text here
       // would cut those rules off.
       if (!fixed) return std::nullopt;
       auto label = whole(g[1], d);
       if (!label) return std::nullopt;
       return *label + ": " + *fixed;
     }},
    {R"(^(.+, .+)$)",
     [](const Groups& g, int) -> R {
       // A list of texts of the fixed tables.
       std::string out;
       // The pattern fits any text with a comma and a blank, so every piece must be a table text
       // or the rule steps aside. If "thin cover" and "relies on one player" are both found, the
       // list reads "yedek az, tek oyuncuya bağlı". A table text with a comma of its own is split
       // here and cannot be found this way.
       for (const std::string& piece : split(g[1], ", ")) {
         const std::string* fixed = fixed_sentence(piece);
         if (!fixed) return std::nullopt;
         out += (out.empty() ? "" : ", ") + *fixed;
       }
       return out;
     }},
    {R"(^· (\d+) match sample$)", [](const Groups& g, int) -> R { return "· " + S(g[1]) + " maçlık örneklem"; }},
    {R"(^Overall level: (.+?)\s+· (\d+) match sample$)",
     [](const Groups& g, int d) -> R {
       // The blanks before the dot are matched outside the group, however many there are, so the
       // level is looked up without trailing blanks. The output then has exactly one blank there.
       auto level = whole(g[1], d);
       if (!level) return std::nullopt;
       return "Genel seviye: " + *level + " · " + S(g[2]) + " maçlık örneklem";
     }},
    {R"(^Overall level: (.+)$)",
     [](const Groups& g, int d) -> R {
       // Reached for a level without a sample, and also when the rule above matched but could not
       // translate its level; the sample is then part of the captured text.
       auto level = whole(g[1], d);
       if (!level) return std::nullopt;
       return "Genel seviye: " + *level;
     }},
    {R"(^Expected level from: (.+)$)",
     [](const Groups& g, int d) -> R {
       // The basis is free text after the label, so it has to pass the translator. If it stays
       // English the whole line stays English, label included.
       auto basis = whole(g[1], d);
       if (!basis) return std::nullopt;
       return "Beklenen seviyenin kaynağı: " + *basis;
     }},
    {R"(^Inferred from the starters' match positions\. Analysed: (.+?) — (.+)\. Last (\d+) matches: (.+)\.$)",
     [](const Groups& g, int d) -> R {
       // Of the four captured parts only the reason after the dash is prose. The analysed entry
       // before the dash is copied as it stands, like the two parts after "Last".
       auto reason = whole(g[2], d);
       if (!reason) return std::nullopt;
       // The last matches' tactics by the names the manager gave them, untouched ("Main shape, away").
       return "İlk 11'in maçtaki mevkilerinden çıkarıldı. Analiz edilen: " + S(g[1]) + " — " + *reason + ". Son " +
              S(g[3]) + " maç: " + S(g[4]) + ".";
     }},
    {R"(^Aerial targets \(Heading \+ Jumping Reach\): (.+)$)",
     [](const Groups& g, int) -> R {
       static const Regex won(R"(, (\d+)% won\))");
       // Player names stay as they are and only the share is rewritten. Turkish puts the percent
       // sign before the number, so ", 62% won)" becomes ", %62 kazandı)". `\\1` reaches the regex
       // as \1, the captured number. The closing bracket belongs to the pattern, which ties the
       // change to the end of an entry.
       return "Hava topu hedefleri (Kafa + Zıplama): " + won.replace_all(g[1], ", %\\1 kazandı)");
     }},
    {R"(^(in|out-of)-possession role (.+)$)",
     [](const Groups& g, int d) -> R {
       // Uses `T`, not `whole`: a role name without a translation is shown in English after the
       // Turkish words instead of losing the line.
       return std::string(g[1] == "in" ? "topa sahipken rolü " : "topsuzken rolü ") + T(g[2], d);
     }},
    {R"(^Play (.+?) with an? (\w+) mentality and change (\d+) team instructions? \(below\)\.$)",
     [](const Groups& g, int d) -> R {
       // The formation moves to the front and takes the ending on "dizilişini". The mentality is
       // lowered by Turkish rules because it now stands inside the sentence. "instruction" and
       // "instructions" need one form only, as a Turkish noun stays singular after a number.
       return T(g[1], d) + " dizilişini " + tr_lower(T(g[2], d)) + " mentaliteyle oyna ve " + S(g[3]) +
              " takım talimatını değiştir (aşağıda).";
     }},
    {R"(^In FM27 pick the (.+) style, then make (no changes\.|this change:|these (\d+) changes:)$)",
     [](const Groups& g, int) -> R {
       // Three endings share this opening. The count is captured only in the third, so it is read
       // after the other two have been ruled out. "In FM27 pick the Wing Play style, then make
       // these 4 changes:" gives "FM27'de Kanat oyunu stilini seç, ardından şu 4 değişikliği
       // yap:".
       std::string out = "FM27'de " + preset(g[1]) + " stilini seç, ";
       if (g[2] == "no changes.") return out + "başka değişiklik yapma.";
       if (g[2] == "this change:") return out + "ardından şu değişikliği yap:";
       return out + "ardından şu " + S(g[3]) + " değişikliği yap:";
     }},
    {R"(^\(instead of (.+)\)$)",
     [](const Groups& g, int d) -> R {
       // Turkish puts "yerine" after the thing replaced, so the brackets are rebuilt around the
       // translated value and not just the first words exchanged.
       auto was = whole(g[1], d);
       if (!was) return std::nullopt;
       return "(" + *was + " yerine)";
     }},
    {R"(^([^:]+ \d+(?:st|nd|rd|th) percentile(?:, [^:]+)?)$)",
     [](const Groups& g, int d) -> R {
       // Fields with their league percentiles ("tackle win % 9th percentile, pace"), each in Turkish.
       static const Regex item(R"(^(.+) (\d+)(?:st|nd|rd|th) percentile$)");
       // The outer pattern asks for at least one field with a percentile; the others may stand
       // bare. Each piece is therefore matched again, and one without a percentile is translated
       // whole and gets no bracket. In "tackle win % 9th percentile, pace" the first field ends in
       // " (9. yüzdelik)" and the second is the bare Turkish word.
       std::string out;
       for (const std::string& piece : split(g[1], ", ")) {
         std::optional<Regex::Match> m;
         try {
           m = item.fullmatch(piece);
         } catch (const ValueError&) {
         }
         auto field = whole(m ? std::string_view(*m->groups[1]) : std::string_view(piece), d);
         if (!field) return std::nullopt;
         out += (out.empty() ? "" : ", ") + *field + (m ? " (" + ordinal_percentile(*m->groups[2]) + ")" : "");
       }
       return out;
     }},
    {R"(^the (\d+) soonest of (\d+)$)",
     [](const Groups& g, int) -> R { return "toplam " + S(g[2]) + " içinden en yakın " + S(g[1]) + " tanesi"; }},
    {R"(^Succession for (.+?): (.+)$)",
     [](const Groups& g, int) -> R {
       // The names are not translated, but the remark after a name is. 13 is the length of " (if
       // renewed)" with its leading blank and has to follow any change of that text. The loop ends
       // because the Turkish remark does not contain the English one.
       std::string names = S(g[2]);
       for (size_t at; (at = names.find(" (if renewed)")) != std::string::npos;)
         names.replace(at, 13, " (sözleşmesi yenilenirse)");
       // The names as they are; the board's "none" in words.
       return S(g[1]) + " için halefler: " + (names == "no internal successor" ? "kulüp içinde halef yok" : names);
     }},
    {R"(^Formation framework: (.+)$)", [](const Groups& g, int d) -> R { return "Diziliş çerçevesi: " + T(g[1], d); }},
    {R"(^(?:(.+) · )?contract (\d+)m$)",
     [](const Groups& g, int d) -> R {
       // The words before the contract are optional. The group takes everything up to the last " ·
       // " before "contract", so several leading parts are translated as one text. "contract 14m"
       // alone gives "sözleşme 14 ay", the number counting months.
       std::string out;
       if (g.has(1)) {
         auto before = whole(g[1], d);
         if (!before) return std::nullopt;
         out = *before + " · ";
       }
       return out + "sözleşme " + S(g[2]) + " ay";
     }},
    {R"(^(.+); best backup (.+)$)",
     [](const Groups& g, int d) -> R {
       // The backup is a player's name and is copied; only the words before the semicolon must be
       // translatable.
       auto words = whole(g[1], d);
       if (!words) return std::nullopt;
       return *words + "; en iyi yedek " + S(g[2]);
     }},
    {R"(^(.+) uses (.+); (your XI is short of .+)$)",
     [](const Groups& g, int d) -> R {
       // The last part has the form of the rule that follows, so by way of `whole` it can reach
       // `unit_checks`. The style name may stay unknown, but the value and the reason must both be
       // translated.
       auto value = whole(g[2], d), why = whole(g[3], d);
       if (!value || !why) return std::nullopt;
       return preset(g[1]) + " stilinde bu ayar " + *value + "; " + *why;
     }},
    {R"(^your XI is short of (.+)$)",
     [](const Groups& g, int) -> R {
       // What is left after the opening words is a list for `unit_checks`. "enough front three to
       // judge" comes back as "ön üçlü: değerlendirmek için yeterli oyuncu yok" and is put behind
       // "ilk 11'inde eksik: ".
       auto checks = unit_checks(g[1]);
       if (!checks) return std::nullopt;
       return "ilk 11'inde eksik: " + *checks;
     }},
    {R"(^((?:back line|centre-backs|full-backs|central midfield|wide players|front three|front line|front five) .+)$)",
     [](const Groups& g, int) -> R { return unit_checks(g[1]); }},
    {R"(^part of the (.+) style$)", [](const Groups& g, int) -> R { return preset(g[1]) + " stilinin parçası"; }},
    {R"(^Styles checked against your players: (.+)\.$)",
     [](const Groups& g, int) -> R {
       static const Regex item(R"(^(.+) (\d+)%$)");
       std::string out;
       // "Wing Play 62%, Direct 55%" becomes "Kanat oyunu %62, Direkt %55". A style missing from
       // the presets keeps its English name, but a piece without a percentage at its end drops the
       // sentence.
       for (const std::string& piece : split(g[1], ", ")) {
         auto m = item.fullmatch(piece);
         if (!m) return std::nullopt;
         out += (out.empty() ? "" : ", ") + preset(*m->groups[1]) + " %" + *m->groups[2];
       }
       return "Oyuncularına göre denenen stiller: " + out + ".";
     }},
    {R"(^Mentality (\w+): the XI can play front foot \((.+)\)\.$)",
     [](const Groups& g, int d) -> R {
       // `named_lists` splits at " · " while this sentence uses commas, so the separators are
       // exchanged before the call and changed back afterwards. "Tempo: Higher, Passing: Short"
       // goes in as "Tempo: Higher · Passing: Short" and comes out with both names and both values
       // translated. A setting without a colon makes the whole rule give nothing.
       auto settings = named_lists(replace_all_copy(S(g[2]), ", ", " · "), d, true);
       if (!settings) return std::nullopt;
       return "Mentalite " + T(g[1], d) + ": ilk 11 önde oynayabilir (" + replace_all_copy(*settings, " · ", ", ") +
              ").";
     }},
    {R"(^([^:]+): (Yes|No)$)",
     [](const Groups& g, int d) -> R {
       // The answer is one of two words by the pattern, so it is chosen here; only the label needs
       // the translator and can make the rule fail.
       auto label = whole(g[1], d);
       if (!label) return std::nullopt;
       return *label + ": " + (g[2] == "Yes" ? "Evet" : "Hayır");
     }},
    {R"(^Need: (.+ (?:backup|upgrade|successor))\.(?: First option: (.+)| No shortlist for this need yet\. Search (.+) in KESTRY\.)$)",
     [](const Groups& g, int) -> R {
       // The pattern has two endings and captures either a first option or a position to search
       // for, never both. The option is copied as written. Without one, the position after
       // "Search" is turned by `position_name` and the verb moves behind it, as Turkish needs.
       std::string out = "İhtiyaç: " + need_name(g[1]) + ".";
       if (g.has(2)) return out + " İlk seçenek: " + S(g[2]);
       return out + " Bu ihtiyaç için henüz kısa liste yok. KESTRY'de " + position_name(g[3]) + " ara.";
     }},
    {R"(^(.*) · Watch list$)", [](const Groups& g, int) -> R { return S(g[1]) + " · İzleme listesi"; }},
    {R"(^Role metrics: (.+)\. All values experimental internal\.$)",
     [](const Groups& g, int d) -> R {
       std::string out;
       // `metric` is a copy because its rate ending is cut off: 7 characters for " per 90", 6 for
       // " per90". The metric is then looked up without the ending, and " (90 dakikada)" is added
       // in place of either spelling.
       for (std::string metric : split(g[1], ", ")) {
         const bool rate = metric.ends_with(" per 90") || metric.ends_with(" per90");
         if (rate) metric.resize(metric.size() - (metric.ends_with(" per90") ? 6 : 7));
         auto tr = whole(metric, d);
         if (!tr) return std::nullopt;
         out += (out.empty() ? "" : ", ") + *tr + (rate ? " (90 dakikada)" : "");
       }
       return "Rol metrikleri: " + out + ". Tüm değerler deneysel ve iç kullanım içindir.";
     }},
    {R"(^Recorded on (\S+)$)", [](const Groups& g, int) -> R { return S(g[1]) + " tarihinde kaydedildi"; }},
    {R"(^(\d+) played · (\d+)W (\d+)D (\d+)L · (\S+) · (\d+) pts?$)",
     [](const Groups& g, int) -> R {
       // The letters follow the form strips: G for a win, B for a draw, M for a loss. "10 played ·
       // 6W 2D 2L · 18-9 · 20 pts" becomes "10 maç · 6G 2B 2M · 18-9 · 20 puan". The fifth part
       // may be any text without blanks and is copied.
       return S(g[1]) + " maç · " + S(g[2]) + "G " + S(g[3]) + "B " + S(g[4]) + "M · " + S(g[5]) + " · " + S(g[6]) +
              " puan";
     }},
    {R"(^(.+) has no league matches recorded, so no player changes are shown\.$)",
     [](const Groups& g, int) -> R {
       // The season is copied as written and the noun after it carries the case ending, so no
       // suffix has to be fitted to the season's own last sound.
       return S(g[1]) + " sezonunda kayıtlı lig maçı yok; bu yüzden oyuncu değişiklikleri gösterilmiyor.";
     }},
    {R"(^After (\d+) match(?:es)?:$)", [](const Groups& g, int) -> R { return S(g[1]) + " maçtan sonra:"; }},
    {R"(^(.+): (WEAKNESS|STRENGTH|not significant|NEUTRAL) · (?:P(\d+)|(\d+)(?:st|nd|rd|th) percentile|—)$)",
     [](const Groups& g, int d) -> R {
       // The metric table goes first, so its wording wins over whatever the translator would make
       // of the same name. Only a metric missing there goes through `whole`, and failing that too
       // the rule gives nothing.
       const auto it = metrics().find(g[1]);
       auto metric = it != metrics().end() ? R(S(it->second)) : whole(g[1], d);
       if (!metric) return std::nullopt;
       // "P12" and "12th percentile" are caught by different groups but give the same "12.
       // yüzdelik". With a dash neither group is set; the number is then empty and the dash is
       // written back.
       const std::string_view n = g.has(3) ? g[3] : g[4];
       return *metric + ": " + T(g[2], d) + " · " + (n.empty() ? std::string("—") : ordinal_percentile(n));
     }},
    {R"(^Best takers \(attributes\): (.+)$)",
     [](const Groups& g, int d) -> R {
       // Called without the `values` switch, so the kinds of set piece are translated and the
       // takers' names stay untouched.
       auto lists = named_lists(g[1], d);
       if (!lists) return std::nullopt;
       return "En iyi kullanıcılar (özelliklere göre): " + *lists;
     }},
    {R"(^([^:;]+?)(?: \(([^()]+)\))?: (in-possession |out-of-possession )?(?:role )?from (.+) to (.+?)(?: \(moves from ([^()]+)\))?(?: — (.+))?$)",
     [](const Groups& g, int d) -> R {
       // A position is tried first. `position_name` hands back its input when it does not know it,
       // so a difference means it was a position; otherwise the text has to pass the translator as
       // ordinary words. The bracket after it is copied unchanged.
       const std::string where = position_name(g[1]);
       auto what = where != g[1] ? R(where) : whole(g[1], d);
       if (!what) return std::nullopt;
       std::string out = *what;
       if (g.has(2)) out += " (" + S(g[2]) + ")";
       out += ": ";
       if (g.has(3)) out += g[3] == "in-possession " ? "topa sahipken rolü " : "topsuzken rolü ";
       // "from A to B" turns into "A yerine B", B instead of A, so the old role still comes first.
       // Both use `T` and may stay English. The new role is matched as short as possible, which
       // leaves a following "(moves from ...)" and the effects to their own groups.
       out += T(g[4], d) + " yerine " + T(g[5], d);
       if (g.has(6)) {
         // Inside the bracket the position is written in lower case, so its first letter is raised
         // for the lookup. If the answer equals that raised form, the position was not known and
         // the original words go to the translator. Either way the result is lowered by Turkish
         // rules, since it stands inside a sentence.
         const std::string from = position_name(upper_first(g[6]));
         out += " (" + tr_lower(from == upper_first(g[6]) ? T(g[6], d) : from) + " mevkiinden kayıyor)";
       }
       if (g.has(7)) {
         // Effects come from `metrics` alone and an unknown one drops the entire sentence, even
         // though its other parts are ready. "npxG per match up, goals against per match down"
         // gives "maç başına penaltısız xG artar, maç başına yenilen gol azalır".
         std::string effects;
         for (const std::string& e : split(g[7], ", ")) {
           const auto it = metrics().find(e);
           if (it == metrics().end()) return std::nullopt;
           effects += (effects.empty() ? "" : ", ") + S(it->second);
         }
         out += " — " + effects;
       }
       return out;
     }},
    {R"(^Last (\d+) league matches$)", [](const Groups& g, int) -> R { return "Son " + S(g[1]) + " lig maçı"; }},
    {R"(^ORREL brief: ([^·]+?)(?: · (.+))?$)",
     [](const Groups& g, int d) -> R {
       // Both parts use `T`, so the Turkish label appears even if the brief or the words after the
       // dot stay English. The second part is added with its separator only when it was captured.
       return "ORREL talebi: " + T(g[1], d) + (g.has(2) ? " · " + T(g[2], d) : std::string());
     }},
    {R"(^First-team headcount is above the (A-list limit|squad size target|matchday list limit)\.$)",
     [](const Groups& g, int) -> R {
       // The three limits are written out with their genitive ending, which "üstünde" requires;
       // the base form from the translator would not fit. The last branch stands for the matchday
       // limit, the only wording left by the pattern, so a new wording there needs a branch here.
       const std::string what = g[1] == "A-list limit"        ? "A listesi sınırının"
                                : g[1] == "squad size target" ? "kadro büyüklüğü hedefinin"
                                                              : "maç günü listesi sınırının";
       return "A takımdaki oyuncu sayısı " + what + " üstünde.";
     }},
    {R"(^The first team has (\d+) players; the limit is (\d+)\.$)",
     [](const Groups& g, int) -> R { return "A takımda " + S(g[1]) + " oyuncu var; sınır " + S(g[2]) + "."; }},
};

const RuleSet& sentences() {
  // Built on first use and kept for the rest of the run, so the patterns are handed to the rule
  // set once and not on each call. The count comes from the array and follows any rule added.
  static const RuleSet set(kSentences, std::size(kSentences));
  return set;
}

}  // namespace

std::string money_form(std::string_view text) {
  // Text without a euro sign is the common way out and never touches the regex.
  if (text.find("€") == std::string_view::npos) return std::string(text);
  // An amount, an optional letter for thousands, millions or billions, and an optional period
  // after a slash. "€1.5M" becomes "1.5 milyon €" and "€45K/wk" becomes "45 bin €/hafta". The
  // digits are copied as they are, decimal point included.
  static const Regex money(R"(€(\d+(?:\.\d+)?)([KkMmBb]?)(?![A-Za-z])(?: ?/ ?(wk|week|yr|year|month)\b)?)");
  std::string out;
  size_t pos = 0;
  const std::string s(text);
  try {
    for (const auto& m : money.find_all(s)) {
      // Copies the text between the last amount and this one. The match positions are byte offsets
      // into `s`, so the copying has to use `s` as well, and `pos` must move to the end of each
      // match or text would be repeated.
      out.append(s, pos, m.start - pos);
      const std::string& unit = m.groups[2] ? *m.groups[2] : std::string();
      out += *m.groups[1];
      // Clearing bit 0x20 makes an ASCII letter upper case, so "m" and "M" take the same branch. A
      // blank stands for a missing unit and falls through to the plain euro sign.
      const char u = unit.empty() ? ' ' : static_cast<char>(unit[0] & ~0x20);
      out += u == 'K' ? " bin €" : u == 'M' ? " milyon €" : u == 'B' ? " milyar €" : " €";
      if (m.groups[3]) {
        const std::string& per = *m.groups[3];
        // The pattern lets five period words through; those not named here, "yr" and "year", both
        // mean a year and share the last branch.
        out += per == "wk" || per == "week" ? "/hafta" : per == "month" ? "/ay" : "/yıl";
      }
      pos = m.end;
    }
  } catch (const ValueError&) {
    // If the regex gives up with a `ValueError`, the amounts already converted are thrown away and
    // the original text is returned, so a text never has some amounts in each style.
    return s;
  }
  // The text after the last amount. If no amount was found, `pos` is still 0 and this copies the
  // whole text unchanged.
  out.append(s, pos, std::string::npos);
  return out;
}

std::optional<std::string> apply_page_sentences(std::string_view text, int depth) {
  // A match alone does not end the search: when the builder gives nothing, the loop goes on with
  // the next rule. The first builder with a result wins, so a new rule placed too high can take
  // texts away from those below it. The builder receives the caller's depth unchanged, as raising
  // it is the job of `T`. If no rule gives a result, the caller gets nothing and not the English
  // text, which lets it tell "not covered here" from a translation that happens to equal its
  // input.
  const RuleSet& rules = sentences();
  for (size_t i = 0; i < rules.size(); ++i)
    if (auto m = rules.match(i, text))
      if (auto out = rules.builder(i)(Groups(*m), depth)) return out;
  return std::nullopt;
}

}  // namespace tr_detail

}  // namespace fmk::i18n
