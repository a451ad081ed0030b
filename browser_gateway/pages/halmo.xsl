<?xml version="1.0" encoding="UTF-8"?>
<!--
  The dealer's pages: renders every answer of the browser gateway Halmo as HTML.
  Installed as [Settings] Style of Halmo.ini (relative to its settings folder).

  Answers: order lists (ListOrder, BussinessOrders) as a table, the AliveTest and
  init answers, exceptions (the gateway's own and the services') as an error
  message, and any other service answer (part and stock lookups, business
  partner and vehicle data) as labelled values. The page declares UTF-8, so the
  gateway sends it in UTF-8. This file keeps to ASCII: other characters are
  written as character references.

  Links are relative: the gateway answers as <prefix>/Halmo and the pages lie
  in <prefix>/pages/ (/zuva/Halmo and /zuva/pages/ in the demo and the package).
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no"/>

  <xsl:template match="/">
    <xsl:text disable-output-escaping="yes">&lt;!DOCTYPE html&gt;&#10;</xsl:text>
    <html lang="en">
      <head>
        <meta name="viewport" content="width=device-width, initial-scale=1"/>
        <title><xsl:call-template name="title"/> &#8211; Zuva</title>
        <link rel="stylesheet" href="pages/halmo.css"/>
      </head>
      <body>
        <header class="bar"><a href="pages/index.html">Zuva &#183; dealer pages</a></header>
        <main>
          <xsl:choose>
            <xsl:when test="//EXCEPTION/ERROR"><xsl:call-template name="errors"/></xsl:when>
            <xsl:when test="//RESPONSE"><xsl:apply-templates select="(//RESPONSE)[1]"/></xsl:when>
            <xsl:otherwise><xsl:call-template name="unknown"/></xsl:otherwise>
          </xsl:choose>
          <a class="back" href="pages/index.html">&#8592; New request</a>
        </main>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="title">
    <xsl:choose>
      <xsl:when test="//EXCEPTION/ERROR">Error</xsl:when>
      <xsl:when test="//RESPONSE[@NAME='ListOrder']">Orders</xsl:when>
      <xsl:when test="//RESPONSE/@NAME"><xsl:value-of select="(//RESPONSE)[1]/@NAME"/></xsl:when>
      <xsl:otherwise>Answer</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Exceptions: the gateway's, the order list's and the services' alike. -->
  <xsl:template name="errors">
    <h1>The request failed</h1>
    <xsl:for-each select="//EXCEPTION/ERROR">
      <div class="message error" role="alert">
        <strong><xsl:value-of select="TEXT"/></strong>
        Code <span class="code"><xsl:value-of select="CODE"/><xsl:value-of select="CODE/@IDREFS"/></span>
        <xsl:if test="string(@IDREFS) != ''"> &#183; request <span class="code"><xsl:value-of select="@IDREFS"/></span></xsl:if>
      </div>
    </xsl:for-each>
  </xsl:template>

  <!-- The order list: one row per ORDER. -->
  <xsl:template match="RESPONSE[@NAME='ListOrder']">
    <h1>Orders</h1>
    <!-- The table scrolls sideways on a narrow screen: focusable, so that the keyboard scrolls it too. -->
    <div class="table-wrap" tabindex="0" role="region" aria-labelledby="orders-caption">
      <table class="orders">
        <caption id="orders-caption">
          <xsl:text>Dealer </xsl:text><xsl:value-of select="DATA/ORDER[1]/@REGION"/>
          <xsl:text>&#160;</xsl:text><xsl:value-of select="DATA/ORDER[1]/@DEALER"/>
          <xsl:text> &#183; </xsl:text><xsl:value-of select="count(DATA/ORDER)"/>
          <xsl:choose><xsl:when test="count(DATA/ORDER) = 1"> order</xsl:when><xsl:otherwise> orders</xsl:otherwise></xsl:choose>
        </caption>
        <thead>
          <tr>
            <th>Order</th><th>Kind</th><th>Type</th><th>Date</th><th>Customer no.</th><th>Customer</th>
            <th>Vehicle (VIN)</th><th>Model</th><th>Year</th><th>Licence plate</th><th>Mileage</th>
          </tr>
        </thead>
        <tbody>
          <xsl:apply-templates select="DATA/ORDER"/>
        </tbody>
      </table>
    </div>
  </xsl:template>

  <xsl:template match="ORDER">
    <tr>
      <td data-label="Order" class="number"><xsl:value-of select="ORDER_NO"/></td>
      <td data-label="Kind">
        <xsl:choose>
          <xsl:when test="LIST_TYPE='WORKSHOPORDER'">Workshop</xsl:when>
          <xsl:when test="LIST_TYPE='SPAREPARTORDER'">Parts</xsl:when>
          <xsl:otherwise><xsl:value-of select="LIST_TYPE"/></xsl:otherwise>
        </xsl:choose>
      </td>
      <td data-label="Type"><xsl:value-of select="ORDER_TYPE"/></td>
      <td data-label="Date"><xsl:value-of select="DATE"/></td>
      <td data-label="Customer no." class="number"><xsl:value-of select="CUSTOMER_REF"/></td>
      <td data-label="Customer"><xsl:value-of select="CUSTOMER_NAME"/></td>
      <td data-label="Vehicle (VIN)"><xsl:value-of select="VEHICLE_REF"/></td>
      <td data-label="Model"><xsl:value-of select="VKBZ"/></td>
      <td data-label="Year"><xsl:value-of select="YEAR"/></td>
      <td data-label="Licence plate"><xsl:value-of select="LICENCE_PLATE"/></td>
      <td data-label="Mileage" class="number"><xsl:value-of select="MILEAGE"/></td>
    </tr>
  </xsl:template>

  <xsl:template match="RESPONSE[@NAME='AliveTest']">
    <h1>The gateway is alive</h1>
    <section class="message">
      <dl class="fields">
        <dt>Host</dt><dd><xsl:value-of select="DATA/APPLICATION/@HOSTNAME"/></dd>
        <dt>Application</dt>
        <dd><xsl:value-of select="DATA/APPLICATION/@NAME"/>&#160;<xsl:value-of select="DATA/APPLICATION/@VERSION"/>
          (<xsl:value-of select="DATA/APPLICATION/@VENDOR"/>)</dd>
        <xsl:for-each select="DATA/SERVICE">
          <dt>Service</dt>
          <dd><xsl:value-of select="@NAME"/>&#160;<xsl:value-of select="@VERSION"/>:
            <xsl:for-each select="METHOD"><xsl:value-of select="."/><xsl:if test="position() != last()">, </xsl:if></xsl:for-each>
          </dd>
        </xsl:for-each>
        <dt>Request</dt><dd><xsl:value-of select="@ID"/></dd>
      </dl>
    </section>
  </xsl:template>

  <xsl:template match="RESPONSE[@NAME='InitResponse']">
    <h1>Ready</h1>
    <p class="message">The gateway answers: <xsl:value-of select="DATA/TYP"/>.</p>
  </xsl:template>

  <!-- Any other answer: its DATA as labelled values, records nested. -->
  <xsl:template match="RESPONSE">
    <h1><xsl:value-of select="@NAME"/></h1>
    <section class="message">
      <xsl:if test="string(@DTD) != ''"><p class="note">Service <xsl:value-of select="@DTD"/></p></xsl:if>
      <xsl:choose>
        <xsl:when test="DATA/*"><xsl:apply-templates select="DATA/*" mode="value"/></xsl:when>
        <xsl:otherwise><p>The service sent no data.</p></xsl:otherwise>
      </xsl:choose>
    </section>
  </xsl:template>

  <xsl:template match="*[*]" mode="value">
    <div class="record">
      <h3><xsl:call-template name="label"/></h3>
      <xsl:if test="text()[normalize-space()]"><p><xsl:value-of select="normalize-space(text())"/></p></xsl:if>
      <dl class="fields">
        <xsl:apply-templates select="*[not(*)]" mode="value"/>
      </dl>
      <xsl:apply-templates select="*[*]" mode="value"/>
    </div>
  </xsl:template>

  <xsl:template match="*" mode="value">
    <dt><xsl:call-template name="label"/></dt>
    <dd><xsl:value-of select="."/></dd>
  </xsl:template>

  <!-- An element's name, with its TYPE or ID when it has one. -->
  <xsl:template name="label">
    <xsl:value-of select="translate(name(), '_', ' ')"/>
    <xsl:for-each select="@TYPE | @ID | @SID | @LANG | @UNIT">
      <xsl:text> </xsl:text><span class="note">(<xsl:value-of select="."/>)</span>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="unknown">
    <h1>Unexpected answer</h1>
    <p class="message">The answer holds neither a result nor an exception.</p>
  </xsl:template>
</xsl:stylesheet>
